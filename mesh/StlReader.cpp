#include "mesh/StlReader.h"

#include <charconv>
#include <istream>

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

// The first file coordinate whose scaled value leaves the coordinate range.
double OutOfRangeValue(const StlRawTriangle& t, double scale) {
  constexpr double kLimit = kMaxCoordinate + 0.5;
  for (const auto& corner : t.FileVertex) {
    for (double c : corner) {
      const double v = scale * c;
      if (!(v > -kLimit && v < kLimit)) return c;
    }
  }
  return 0.0;
}

}  // namespace

bool IStlRawTriangleTarget::BeginSolid(const std::string&) { return false; }

MStlReader::~MStlReader() = default;

std::wstring MStlReader::Decorated(const std::wstring& text) const {
  const std::wstring name = Path.empty() ? std::wstring(L"(input stream)") : Path;
  return L"STL file \"" + name + L"\": " + text;
}

bool MStlReader::Fail(const std::wstring& cause) {
  Error = Decorated(cause);
  return false;
}

bool MStlReader::Read() {
  Error.clear();
  Warning.clear();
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
    return Fail(ascii ? L"cannot be read" : L"is too short for a binary STL (84 bytes or less)");
  }
  Target->Begin(info);
  const bool complete = ReadFacets(info);
  Target->End();
  Header = Source->Description();
  if (complete && !Source->WarningText().empty()) Warning = Decorated(Source->WarningText());
  return complete;
}

bool MStlReader::ReadFacets(StlHeaderInfo& info) {
  std::string name;
  StlRawTriangle triangle;
  uint64_t counter = 0;  // runs on across solids
  while (Source->NextSolid(name)) {
    Target->BeginSolid(name);
    for (;;) {
      if (info.CountKnown != 0 && counter >= Source->TriangleCountEstimate()) break;
      triangle.Colour = kStlNoColour;
      triangle.Attribute = 0;
      if (Source->ReadTriangle(triangle)) {
        // A coordinate beyond the internal range would enter the mesh
        // clamped, i.e. as a different shape: the whole read fails instead.
        if (Source->Description().VertexRangeError != 0) {
          return Fail(L"facet " + NumberText(counter + 1) + L" has the coordinate " +
                      NumberText(OutOfRangeValue(triangle, Scale)) + L", beyond the limit of +-" +
                      NumberText(kMaxCoordinate / Scale) + L" file units at this unit scale");
        }
        if (!Target->AddTriangle(triangle)) {
          const std::wstring refusal = Target->FailureText();
          if (!refusal.empty()) return Fail(L"facet " + NumberText(counter + 1) + L": " + refusal);
        }
      } else if (!Source->ProblemText().empty()) {
        return Fail(L"facet " + NumberText(counter + 1) + L": " + Source->ProblemText());
      } else if (info.CountKnown == 0) {
        break;
      }
      ++counter;
    }
  }
  return true;
}

}  // namespace Vorpex
