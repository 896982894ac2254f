#include "mesh/StlReader.h"
#include "mesh/detail/WideFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <locale.h>
#include <sys/stat.h>
#include <sstream>
#include <string_view>

namespace Vorpex {

static_assert(std::endian::native == std::endian::little,
              "STL bytes are copied as they are; a big-endian host needs swaps");

namespace {

constexpr std::size_t kPreambleBytes = 84;
constexpr std::size_t kHeaderBytes = 80;
constexpr std::size_t kFacetBytes = 50;
constexpr uint64_t kAsciiBytesPerFacetGuess = 206;
constexpr std::size_t kBufferFacets = 4096;  // facets read from the stream at a time

// Absolute end offset of the stream; the position is kept. -1 when unknown.
int64_t StreamEnd(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) return -1;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  return end == std::istream::pos_type(-1) ? -1 : static_cast<int64_t>(end);
}

// First occurrence of needle that lies wholly inside [from, to); to when none.
std::size_t FindBytes(const unsigned char* bytes, std::size_t from, std::size_t to,
                      std::string_view needle) {
  if (to < needle.size()) return to;
  for (std::size_t i = from; i + needle.size() <= to; ++i) {
    if (std::memcmp(bytes + i, needle.data(), needle.size()) == 0) return i;
  }
  return to;
}

// Little-endian u32 from header bytes; bytes at or past `limit` read as 0.
uint32_t HeaderWord(const unsigned char* bytes, std::size_t at, std::size_t limit) {
  uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const uint32_t b = at + k < limit ? bytes[at + k] : 0;
    value |= b << (8 * k);
  }
  return value;
}

std::wstring Counted(uint64_t n, const wchar_t* one, const wchar_t* many) {
  return std::to_wstring(n) + (n == 1 ? one : many);
}

// What is wrong with a binary file that holds `whole` facets and `partial`
// bytes more when its header counts `count` facets; empty when nothing is.
// A count of 0, which writers that stream their facets leave, counts
// nothing: every whole facet is read.
std::wstring LengthProblem(uint64_t count, uint64_t whole, uint64_t partial) {
  if (partial != 0) {
    const std::wstring present = L" (" + std::to_wstring(partial) + L" of its 50 bytes are present)";
    if (count == 0) {
      return L"the file ends inside facet " + std::to_wstring(whole + 1) + present +
             L"; the header gives no facet count (0)";
    }
    if (count > whole) {
      return L"the file ends inside facet " + std::to_wstring(whole + 1) + L" of " + std::to_wstring(count) + present;
    }
    return L"the header gives " + Counted(count, L" facet", L" facets") + L", but the file holds " +
           Counted(whole, L" facet", L" facets") + L" and " + Counted(partial, L" byte", L" bytes") + L" more";
  }
  if (count == 0 || count == whole) return {};
  if (whole == 0) return L"the header gives " + Counted(count, L" facet", L" facets") + L", but the file holds none";
  if (count > whole) return L"the file ends after facet " + std::to_wstring(whole) + L" of " + std::to_wstring(count);
  return L"the header gives " + Counted(count, L" facet", L" facets") + L", but the file holds " +
         std::to_wstring(whole);
}

bool IsBlank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& token, std::string_view keyword) {
  if (token.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (Lower(token[i]) != keyword[i]) return false;
  }
  return true;
}

// Next whitespace-separated token of the stream; false (eof set) at the end.
// Reads the stream buffer directly so that neither the stream's locale nor
// its skipws flag changes what a token is. `line` (may be null) counts the
// line feeds passed: it then holds the token's line.
bool NextToken(std::istream& in, std::string& token, uint64_t* line = nullptr) {
  token.clear();
  if (!in.good()) return false;
  std::streambuf* buf = in.rdbuf();
  int c = buf->sgetc();
  while (c != std::char_traits<char>::eof() && IsBlank(c)) {
    if (c == '\n' && line != nullptr) ++*line;
    c = buf->snextc();
  }
  while (c != std::char_traits<char>::eof() && !IsBlank(c)) {
    token += static_cast<char>(c);
    c = buf->snextc();
  }
  if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
  return !token.empty();
}

bool SkipUntil(std::istream& in, std::string& token, std::string_view keyword, uint64_t* line = nullptr) {
  while (NextToken(in, token, line)) {
    if (EqualsNoCase(token, keyword)) return true;
  }
  return false;
}

// The C library's string-to-double in the "C" locale, so that a decimal point
// is a point whatever the process locale says. False unless the whole token
// is one number.
bool ParseNumber(const std::string& token, double& out) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  out = strtod_l(token.c_str(), &end, cLocale);
  return end == token.c_str() + token.size();
}

// A word of the ASCII format, which no number is.
bool IsKeyword(const std::string& token) {
  // Numbers, nearly every word of a file, begin with a digit, a sign or a
  // point, below every keyword's first letter.
  if (token.empty() || Lower(token[0]) < 'e') return false;
  for (const std::string_view keyword :
       {"solid", "facet", "normal", "outer", "loop", "vertex", "endloop", "endfacet", "endsolid"}) {
    if (EqualsNoCase(token, keyword)) return true;
  }
  return false;
}

// A file's text for a message: at most 40 bytes, each byte as one character.
std::wstring Quoted(const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), 40);
  std::wstring out = L"\"";
  for (std::size_t i = 0; i < n; ++i) out += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  if (n < text.size()) out += L"...";
  return out + L"\"";
}

std::wstring AtLine(uint64_t line) { return L" (line " + std::to_wstring(line) + L")"; }

// A word of the file where the format has another.
std::wstring Unexpected(const std::string& token, std::string_view expected, uint64_t line) {
  return Quoted(token) + L" where \"" + std::wstring(expected.begin(), expected.end()) + L"\" is expected" +
         AtLine(line);
}

std::wstring CoordinateCount(int count) {
  return count == 0 ? std::wstring(L"no coordinates")
                    : Counted(static_cast<uint64_t>(count), L" coordinate", L" coordinates");
}

// Lower-case bytes that are all text, begin with the word "solid" and hold
// the word "endsolid": an ASCII solid without facets. Binary files have their
// count and float bytes, which are not all text.
bool IsEmptySolidText(const std::string& bytes) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (!IsBlank(c) && (u < 0x20 || u > 0x7E)) return false;
  }
  std::istringstream in(bytes);
  std::string word;
  if (!NextToken(in, word) || word != "solid") return false;
  while (NextToken(in, word)) {
    if (word == "endsolid") return true;
  }
  return false;
}

// lround for |v| below 2^31: truncation, then one step away from zero when
// the dropped fraction is a half or more (v - t is exact in this range).
int32_t RoundHalfAway(double v) {
  const auto t = static_cast<int32_t>(v);
  const double fraction = v - t;
  // Without branches: which way a coordinate rounds is anyone's guess.
  return t + static_cast<int32_t>(fraction >= 0.5) - static_cast<int32_t>(fraction <= -0.5);
}

// The first coordinate that is no finite number, as text ("nan", "inf",
// "-inf"); empty when all are finite.
std::wstring NonFiniteCoordinate(const double (&v)[3][3]) {
  for (const auto& corner : v) {
    for (double c : corner) {
      if (std::isnan(c)) return L"nan";
      if (std::isinf(c)) return c < 0 ? L"-inf" : L"inf";
    }
  }
  return {};
}

}  // namespace

int32_t StlColourFromAttribute(uint16_t attribute) {
  const uint32_t a = attribute;
  const uint32_t word = ((a & 0x1Fu) << 3) | (((a >> 5) & 0x1Fu) << 11) |
                        (((a >> 10) & 0x1Fu) << 19) | ((a & 0x8000u) << 16);
  return static_cast<int32_t>(word);
}

bool IStlRawTriangleSource::NextSolid(std::string&) { return false; }

MStlRawTriangleSourceStlFileBase::MStlRawTriangleSourceStlFileBase(const std::wstring& path,
                                                                   double scale)
    : Scale(scale), Stream(nullptr) {
  // A path without a UTF-8 form leaves the stream unopened: the read fails.
  auto file = std::make_unique<std::ifstream>();
  std::string narrow;
  struct stat info {};
  if (!detail::NarrowPath(path, narrow)) {
    file->setstate(std::ios::failbit);
  } else if (::stat(narrow.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // A folder opens for reading on Linux, and then reads as nothing.
    file->setstate(std::ios::failbit);
    Problem = L"cannot be opened: it is a folder";
  } else {
    file->open(narrow, std::ios::in | std::ios::binary);
  }
  Stream = file.get();
  OwnedStream = std::move(file);
}

MStlRawTriangleSourceStlFileBase::MStlRawTriangleSourceStlFileBase(std::istream& stream,
                                                                   double scale)
    : Scale(scale), Stream(&stream) {}

MStlRawTriangleSourceStlFileBase::~MStlRawTriangleSourceStlFileBase() = default;

bool MStlRawTriangleSourceStlFileBase::StreamUsable() const {
  return Stream != nullptr && Stream->good();
}

bool MStlRawTriangleSourceStlFileBase::IsReadable() const {
  return Stream != nullptr && !Stream->fail();
}

bool MStlRawTriangleSourceStlFileBase::ConvertVertices(StlRawTriangle& triangle) {
  // Values that round (halves away from zero) into the coordinate range.
  constexpr double kLimit = kMaxCoordinate + 0.5;
  bool fits = true;
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double v = Scale * triangle.FileVertex[i][k];
      if (v > -kLimit && v < kLimit) {
        triangle.Vertex[i][k] = RoundHalfAway(v);
      } else {
        fits = false;
        triangle.Vertex[i][k] = v < 0 ? -kMaxCoordinate : kMaxCoordinate;
      }
    }
  }
  if (!fits) Header.VertexRangeError = 1;
  return fits;
}

// ---- binary ----

bool MStlRawTriangleSourceBinaryStlStream::Begin(StlHeaderInfo& info) {
  if (!StreamUsable()) return false;
  StartPosition = static_cast<int64_t>(Stream->tellg());
  const int64_t end = StreamEnd(*Stream);
  // Sizes count from the start position, so a caller's stream that does not
  // start at offset 0 is measured correctly.
  if (StartPosition < 0 || end < 0 || end - StartPosition < static_cast<int64_t>(kPreambleBytes)) return false;
  FileSize = static_cast<uint64_t>(end - StartPosition);
  unsigned char preamble[kPreambleBytes];
  Stream->read(reinterpret_cast<char*>(preamble), kPreambleBytes);
  if (Stream->gcount() != static_cast<std::streamsize>(kPreambleBytes)) return false;
  std::memcpy(HeaderBytes, preamble, kHeaderBytes);
  ParseHeader(HeaderWord(preamble, kHeaderBytes, kPreambleBytes), info);
  // A count that disagrees with the whole facets present, or a file that
  // ends inside a facet: a file cut short, or one whose end was lost or
  // added to. What it holds is not the part, whatever is read of it.
  Problem = LengthProblem(HeaderCount, (FileSize - kPreambleBytes) / kFacetBytes,
                          (FileSize - kPreambleBytes) % kFacetBytes);
  return Problem.empty();
}

bool MStlRawTriangleSourceBinaryStlStream::ParseHeader(uint32_t headerCount, StlHeaderInfo& info) {
  const uint64_t present = (FileSize - kPreambleBytes) / kFacetBytes;
  HeaderCount = headerCount;
  if (present == 0) return false;

  const unsigned char* h = HeaderBytes;
  std::size_t search = 0;
  const std::size_t colour = FindBytes(h, 0, kHeaderBytes, "COLOR=");
  if (colour < kHeaderBytes) {
    Header.ColourPresent = 1;
    Header.MaterialPresent = 1;
    Header.ObjectColour = HeaderWord(h, colour + 6, kHeaderBytes);
    search = std::min(colour + 10, kHeaderBytes);
    const std::size_t material = FindBytes(h, search, kHeaderBytes, ",MATERIAL=");
    if (material < kHeaderBytes) {
      const std::size_t at = material + 10;
      Header.MaterialPresent = 1;
      Header.MaterialColour1 = HeaderWord(h, at, kHeaderBytes);
      Header.MaterialColour2 = HeaderWord(h, at + 4, kHeaderBytes);
      Header.MaterialColour3 = HeaderWord(h, at + 8, kHeaderBytes);
      Header.MaterialValue = std::bit_cast<float>(HeaderWord(h, at + 12, kHeaderBytes));
      search = std::min(at + 16, kHeaderBytes);
    }
  } else {
    Header.ColourPresent = 0;
    Header.MaterialPresent = 0;
  }
  const void* nul = std::memchr(h + search, 0, kHeaderBytes - search);
  const std::size_t textEnd =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - h) : kHeaderBytes;
  if (FindBytes(h, search, textEnd, "ISSUP") < textEnd) Header.Support = 1;
  if (FindBytes(h, search, textEnd, "SOLID") < textEnd) Header.Solid = 1;
  if (FindBytes(h, search, textEnd, "FACES") < textEnd) Header.Solid = 0;

  // Every whole facet the file holds is read; Begin judges a count that
  // disagrees.
  FacetCount = present;
  FacetsLeft = present;
  info.UseColours = Header.ColourPresent;
  info.CountKnown = 1;
  info.FacetCount = FacetCount;
  return true;
}

bool MStlRawTriangleSourceBinaryStlStream::FillBuffer() {
  BufferAt = BufferEnd = 0;
  if (FacetsLeft == 0 || !StreamUsable()) return false;
  const uint64_t facets = std::min<uint64_t>(FacetsLeft, kBufferFacets);
  if (Buffer.empty()) Buffer.resize(kBufferFacets * kFacetBytes);
  const uint64_t from = FacetCount - FacetsLeft;
  Stream->read(reinterpret_cast<char*>(Buffer.data()), static_cast<std::streamsize>(facets * kFacetBytes));
  const auto got = static_cast<std::size_t>(std::max<std::streamsize>(Stream->gcount(), 0));
  FacetsLeft -= facets;
  BufferEnd = got / kFacetBytes * kFacetBytes;  // whole facets only
  if (BufferEnd < facets * kFacetBytes) {
    // The size measured at Begin promised these bytes.
    Problem = L"the file cannot be read on at byte " +
              std::to_wstring(kPreambleBytes + from * kFacetBytes + BufferEnd);
    FacetsLeft = 0;
  }
  return BufferEnd != 0;
}

bool MStlRawTriangleSourceBinaryStlStream::ReadTriangle(StlRawTriangle& triangle) {
  // Facets come from the stream a block at a time; per facet only the bytes
  // the header count covers are ever read.
  if (BufferAt == BufferEnd && !FillBuffer()) return false;
  const unsigned char* record = Buffer.data() + BufferAt;
  BufferAt += kFacetBytes;
  float values[12];
  std::memcpy(values, record, sizeof values);
  for (int k = 0; k < 3; ++k) triangle.Normal[k] = values[k];
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) triangle.FileVertex[i][k] = values[3 + 3 * i + k];
  }
  triangle.Attribute = static_cast<uint16_t>(record[48] | (record[49] << 8));
  // As in an ASCII file: whichever value stood in for the coordinate, the
  // part would be a different shape.
  if (const std::wstring bad = NonFiniteCoordinate(triangle.FileVertex); !bad.empty()) {
    Problem = L"the coordinate " + bad + L" is not a finite number";
    return false;
  }
  ConvertVertices(triangle);
  triangle.Colour = StlColourFromAttribute(triangle.Attribute);
  return true;
}

bool MStlRawTriangleSourceBinaryStlStream::NextSolid(std::string&) {
  if (SolidDelivered) return false;
  SolidDelivered = true;
  return true;
}

// ---- ASCII ----

bool MStlRawTriangleSourceAsciiStlStream::Begin(StlHeaderInfo& info) {
  if (!StreamUsable()) return false;
  info.CountKnown = 0;
  return true;
}

uint64_t MStlRawTriangleSourceAsciiStlStream::TriangleCountEstimate() {
  if (Stream == nullptr || Stream->fail()) return 0;
  const int64_t end = StreamEnd(*Stream);
  return end < 0 ? 0 : static_cast<uint64_t>(end) / kAsciiBytesPerFacetGuess;
}

bool MStlRawTriangleSourceAsciiStlStream::NextSolid(std::string& name) {
  if (!StreamUsable()) return false;
  std::string token;
  if (!SkipUntil(*Stream, token, "solid", &Line)) return false;
  solidLine_ = Line;
  beforeFirstFacet_ = true;
  const std::istream::pos_type mark = Stream->tellg();
  const uint64_t markLine = Line;
  // The name stands on the line of "solid"; a word on a later line is the
  // first facet's or a damaged one, which the facet reader judges.
  if (NextToken(*Stream, token, &Line) && Line == solidLine_ && !EqualsNoCase(token, "facet")) {
    SolidName = token;
  } else if (mark != std::istream::pos_type(-1)) {
    // A solid without a name: the word belongs to the facet reader.
    Stream->clear();
    Stream->seekg(mark);
    Line = markLine;
  }
  name = SolidName;
  return true;
}

bool MStlRawTriangleSourceAsciiStlStream::ReadTriangle(StlRawTriangle& triangle) {
  if (!StreamUsable()) return false;
  std::istream& in = *Stream;
  std::string token;
  bool pending = false;  // token already read and not yet looked at
  // Between facets stand "facet" and "endsolid", and before the first facet
  // the rest of the solid's line: its name may be several words. After an
  // "endsolid" that is not this solid's, or a "solid" that follows without
  // one, the words up to the next facet are those solids' names (facets
  // after them are read on into this solid), and text after a solid's end
  // is not looked at: exporters leave such names and ends.
  bool names = false;
  for (;;) {
    if (!pending && !NextToken(in, token, &Line)) return false;
    pending = false;
    if (EqualsNoCase(token, "facet")) break;
    if (EqualsNoCase(token, "endsolid")) {
      if (!NextToken(in, token, &Line)) return false;
      if (!SolidName.empty() && token == SolidName) return false;
      names = true;
      pending = true;  // not our end: the token after it is looked at as any other
    } else if (EqualsNoCase(token, "solid")) {
      names = true;
    } else if (!names && !(beforeFirstFacet_ && Line == solidLine_)) {
      // A word lost or misspelt would lose the facet it stands in.
      Problem = Unexpected(token, "facet", Line);
      return false;
    }
  }
  beforeFirstFacet_ = false;
  // From here on the end of the stream cuts a facet: the file is damaged.
  if (!ReadFacetBody(in, token, triangle)) {
    if (Problem.empty()) Problem = L"the file ends inside the facet";
    return false;
  }
  return true;
}

bool MStlRawTriangleSourceAsciiStlStream::ReadCoordinates(std::istream& in, std::string& token, double (&values)[3],
                                                         bool finite, int& count) {
  count = 0;
  uint64_t lastLine = Line;
  for (;;) {
    if (!NextToken(in, token, &Line)) return false;
    if (count < 3) {
      // The next word of the file where a coordinate should stand: reading
      // on would take the next corner's or facet's numbers for this one's.
      if (IsKeyword(token)) return true;
      double value = 0;
      const bool number = ParseNumber(token, value);
      if (!number) value = 0;
      if (finite && !(number && std::isfinite(value))) {
        // The part would be a different shape whichever value stood in.
        Problem = L"the coordinate " + Quoted(token) + L" is not a finite number" + AtLine(Line);
        return false;
      }
      values[count++] = value;
      lastLine = Line;
    } else {
      // Numbers on after the third are more coordinates; one on a later
      // line stands where the next word should (a word left out there).
      double ignored = 0;
      if (Line != lastLine || !ParseNumber(token, ignored)) return true;
      ++count;
    }
  }
}

bool MStlRawTriangleSourceAsciiStlStream::ReadFacetBody(std::istream& in, std::string& token,
                                                       StlRawTriangle& triangle) {
  // "facet" ["normal" n n n] "outer" "loop" ("vertex" x y z) three times
  // "endloop" "endfacet": any other word, or a count of numbers or corners
  // other than three, is a damaged facet, refused where it stands.
  auto refuse = [this](std::wstring problem) {
    Problem = std::move(problem);
    return false;
  };
  int count = 0;
  if (!NextToken(in, token, &Line)) return false;
  if (EqualsNoCase(token, "normal")) {
    // The normal is not used: a word there that is no number is let pass.
    const uint64_t normalLine = Line;
    if (!ReadCoordinates(in, token, triangle.Normal, false, count)) return false;
    if (count != 3) return refuse(L"the normal has " + CoordinateCount(count) + L", not 3" + AtLine(normalLine));
  } else if (!EqualsNoCase(token, "outer")) {
    return refuse(Unexpected(token, "normal", Line));
  }
  if (!EqualsNoCase(token, "outer")) return refuse(Unexpected(token, "outer", Line));
  if (!NextToken(in, token, &Line)) return false;
  if (!EqualsNoCase(token, "loop")) return refuse(Unexpected(token, "loop", Line));
  if (!NextToken(in, token, &Line)) return false;
  int vertices = 0;
  uint64_t fourthLine = 0;
  double beyond[3];  // a fourth corner's coordinates, which are not kept
  while (EqualsNoCase(token, "vertex")) {
    const uint64_t vertexLine = Line;
    if (vertices == 3) fourthLine = Line;
    if (!ReadCoordinates(in, token, vertices < 3 ? triangle.FileVertex[vertices] : beyond, true, count)) return false;
    ++vertices;
    if (count != 3) {
      return refuse(L"vertex " + std::to_wstring(vertices) + L" has " + CoordinateCount(count) + L", not 3" +
                    AtLine(vertexLine));
    }
  }
  if (vertices > 3) {
    return refuse(L"the loop has " + std::to_wstring(vertices) + L" vertices, not 3" + AtLine(fourthLine));
  }
  if (vertices < 3) {
    if (!EqualsNoCase(token, "endloop")) return refuse(Unexpected(token, "vertex", Line));
    const std::wstring held = vertices == 0 ? std::wstring(L"no vertices")
                                            : Counted(static_cast<uint64_t>(vertices), L" vertex", L" vertices");
    return refuse(L"the loop has " + held + L", not 3" + AtLine(Line));
  }
  if (!EqualsNoCase(token, "endloop")) return refuse(Unexpected(token, "endloop", Line));
  if (!NextToken(in, token, &Line)) return false;
  if (!EqualsNoCase(token, "endfacet")) return refuse(Unexpected(token, "endfacet", Line));
  ConvertVertices(triangle);
  return true;
}

// ---- detection ----

bool IsAsciiStlText(std::istream& stream) {
  const std::istream::pos_type here = stream.tellg();
  const int64_t end = StreamEnd(stream);
  if (here == std::istream::pos_type(-1) || end < 0) return false;
  const int64_t size = std::min<int64_t>(end, 300);
  std::string bytes(static_cast<std::size_t>(std::max<int64_t>(size, 0)), '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const bool ok = !stream.fail();
  stream.clear();
  stream.seekg(here);
  if (!ok) return false;
  for (char& c : bytes) c = Lower(c);
  return bytes.find("facet normal") != std::string::npos ||
         bytes.find("outer loop") != std::string::npos || IsEmptySolidText(bytes);
}

bool IsAsciiStlText(const std::wstring& path) {
  std::string narrow;
  if (!detail::NarrowPath(path, narrow)) return false;
  std::ifstream file(narrow, std::ios::in | std::ios::binary);
  if (!file) return false;
  return IsAsciiStlText(file);
}

}  // namespace Vorpex
