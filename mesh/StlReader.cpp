#include "mesh/StlReader.h"

#include <array>
#include <charconv>
#include <istream>
#include <utility>

namespace Vorpex {

namespace {

std::wstring Widen(const char* begin, const char* end) { return std::wstring(begin, end); }

// Locale-independent number text for messages.
std::wstring NumberText(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 10);
  return Widen(buf, r.ptr);
}

std::wstring NumberText(uint64_t value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return Widen(buf, r.ptr);
}

// The first file coordinate whose scaled value leaves the coordinate range:
// its corner and axis.
std::pair<int, int> OutOfRange(const StlRawTriangle& t, double scale) {
  constexpr double kLimit = kMaxCoordinate + 0.5;
  for (int corner = 0; corner < 3; ++corner) {
    for (int axis = 0; axis < 3; ++axis) {
      const double v = scale * t.FileVertex[corner][axis];
      if (!(v > -kLimit && v < kLimit)) return {corner, axis};
    }
  }
  return {0, 0};
}

}  // namespace

bool IStlRawTriangleTarget::BeginSolid(const std::string&) { return false; }

void IStlRawTriangleTarget::Prefetch(const StlRawTriangle&) {}

MStlReader::~MStlReader() = default;

std::wstring MStlReader::Decorated(const std::wstring& text) const {
  const std::wstring name = Path.empty() ? std::wstring(L"(input stream)") : Path;
  return L"STL file \"" + name + L"\": " + text;
}

bool MStlReader::Fail(const std::wstring& cause) {
  Cause = cause;
  Error = Decorated(cause);
  return false;
}

bool MStlReader::Read() {
  Error.clear();
  Cause.clear();
  if (!Target) return Fail(L"no mesh to read into");
  if (Path.empty() && Stream == nullptr) return Fail(L"no input given");

  const bool ascii = Path.empty() ? IsAsciiStlText(*Stream) : IsAsciiStlText(Path);
  Source.reset();
  if (ascii) {
    Source = Path.empty() ? std::make_unique<MStlRawTriangleSourceAsciiStlStream>(*Stream, Scale)
                          : std::make_unique<MStlRawTriangleSourceAsciiStlStream>(Path, Scale);
  } else {
    Source = Path.empty() ? std::make_unique<MStlRawTriangleSourceBinaryStlStream>(*Stream, Scale)
                          : std::make_unique<MStlRawTriangleSourceBinaryStlStream>(Path, Scale);
  }

  StlHeaderInfo info;
  if (!Source->Begin(info)) {
    if (!Source->ProblemText().empty()) return Fail(Source->ProblemText());
    if (!Source->IsReadable()) return Fail(L"cannot be opened or read");
    return Fail(ascii ? L"cannot be read" : L"is too short for a binary STL (fewer than 84 bytes)");
  }
  Target->Begin(info);
  const bool complete = ReadFacets(info);
  Target->End();
  Header = Source->Description();
  return complete;
}

bool MStlReader::ReadFacets(StlHeaderInfo& info) {
  std::string name;
  uint64_t counter = 0;  // runs on across solids
  while (Source->NextSolid(name)) {
    Target->BeginSolid(name);
    if (!(info.CountKnown != 0 ? ReadCountedFacets(counter) : ReadSolidFacets(counter))) return false;
  }
  // A file whose text does not begin a solid.
  return Source->ProblemText().empty() || Fail(Source->ProblemText());
}

bool MStlReader::RangeFailure(const StlRawTriangle& triangle, uint64_t counter) {
  // A coordinate beyond the internal range would enter the mesh clamped,
  // i.e. as a different shape: the whole read fails instead.
  const auto [corner, axis] = OutOfRange(triangle, Scale);
  const uint64_t line = Source->CoordinateLine(corner, axis);
  return Fail(L"facet " + NumberText(counter + 1) + L" has the coordinate " +
              NumberText(triangle.FileVertex[corner][axis]) + L", beyond the limit of +-" +
              NumberText(kMaxCoordinate / Scale) + L" file units at this unit scale" +
              (line == 0 ? std::wstring() : L" (line " + NumberText(line) + L")"));
}

bool MStlReader::Hand(const StlRawTriangle& triangle, uint64_t counter) {
  if (Target->AddTriangle(triangle)) return true;
  const std::wstring refusal = Target->FailureText();
  return refusal.empty() || Fail(L"facet " + NumberText(counter + 1) + L": " + refusal);
}

bool MStlReader::ReadSolidFacets(uint64_t& counter) {
  StlRawTriangle triangle;
  for (;; ++counter) {
    triangle.Colour = kStlNoColour;
    triangle.Attribute = 0;
    if (Source->ReadTriangle(triangle)) {
      if (Source->Description().VertexRangeError != 0) return RangeFailure(triangle, counter);
      if (!Hand(triangle, counter)) return false;
    } else if (!Source->ProblemText().empty()) {
      return Fail(L"facet " + NumberText(counter + 1) + L": " + Source->ProblemText());
    } else {
      return true;  // the end of the solid
    }
  }
}

bool MStlReader::ReadCountedFacets(uint64_t& counter) {
  // Facets are read a few ahead of the one handed to the target, which is
  // told of each as it is read, so that the mesh can fetch what a facet
  // will need before it comes. They are handed over in file order with the
  // same checks as one at a time; a facet the source rejects fails the read
  // there, after the facets before it.
  struct Ahead {
    StlRawTriangle Triangle;
    bool Read = false;
    bool RangeError = false;
  };
  constexpr uint64_t kWindow = 16;
  std::array<Ahead, kWindow> ring;
  const uint64_t total = Source->TriangleCountEstimate();
  uint64_t read = counter;  // facets taken from the source
  // A facet beyond the range, or one the source refused as damaged, has been
  // read: nothing after it is read.
  bool stop = false;
  while (counter < total) {
    while (!stop && read < total && read - counter < kWindow) {
      Ahead& a = ring[read % kWindow];
      a.Triangle.Colour = kStlNoColour;
      a.Triangle.Attribute = 0;
      a.Read = Source->ReadTriangle(a.Triangle);
      a.RangeError = a.Read && Source->Description().VertexRangeError != 0;
      stop = a.RangeError || !a.Read;
      if (a.Read && !a.RangeError) Target->Prefetch(a.Triangle);
      ++read;
    }
    const Ahead& a = ring[counter % kWindow];
    if (!a.Read) {
      const std::wstring problem =
          Source->ProblemText().empty() ? std::wstring(L"cannot be read") : Source->ProblemText();
      return Fail(L"facet " + NumberText(counter + 1) + L": " + problem);
    }
    if (a.RangeError) return RangeFailure(a.Triangle, counter);
    if (!Hand(a.Triangle, counter)) return false;
    ++counter;
  }
  return true;
}

}  // namespace Vorpex
