#include "mesh/StlReader.h"
#include "geometry/Invariant.h"
#include "mesh/detail/WideFile.h"

#include <algorithm>
#include <bit>
#include <charconv>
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
// its skipws flag changes what a token is. `line` counts the line ends
// passed, so that it then holds the token's line: a line feed, a CR LF pair
// and a lone CR (old Macintosh files) each end one line; `afterCr` carries
// a CR last passed from one call to the next.
bool NextToken(std::istream& in, std::string& token, uint64_t& line, bool& afterCr) {
  token.clear();
  if (!in.good()) return false;
  std::streambuf* buf = in.rdbuf();
  int c = buf->sgetc();
  for (; c != std::char_traits<char>::eof(); c = buf->snextc()) {
    // Spaces first: most blanks of a file are.
    if (c == ' ') {
      afterCr = false;
    } else if (c == '\n') {
      line += afterCr ? 0 : 1;
      afterCr = false;
    } else if (c == '\r') {
      ++line;
      afterCr = true;
    } else if (c == '\t' || c == '\f' || c == '\v') {
      afterCr = false;
    } else {
      afterCr = false;
      break;
    }
  }
  while (c != std::char_traits<char>::eof() && !IsBlank(c)) {
    token += static_cast<char>(c);
    c = buf->snextc();
  }
  if (c == std::char_traits<char>::eof()) in.setstate(std::ios::eofbit);
  return !token.empty();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number, as STL files write their numbers: a sign, digits with
// a point among or around them, and an exponent of e or E, a sign and
// digits; the sign and the exponent may be left out. Hexadecimal numbers,
// "inf", "nan", "5e" and "+-5" are not. False unless the whole token is
// one. std::from_chars reads the decimal forms alone (never hexadecimal
// ones) in every locale, rounded as the C library's strtod rounds; it
// leaves the sign "+" and the words "inf" and "nan" to the caller. A value
// beyond the range of a double reads as the C library reads it: an
// infinity, or zero.
bool ParseNumber(const std::string& token, double& out) {
  const char* p = token.data();
  const char* const end = p + token.size();
  const bool plus = p != end && *p == '+';
  if (plus) ++p;
  const char* const digits = !plus && p != end && *p == '-' ? p + 1 : p;
  if (digits == end || !(IsDigit(*digits) || *digits == '.')) return false;
  const std::from_chars_result read = std::from_chars(p, end, out);
  if (read.ptr != end) return false;
  if (read.ec == std::errc()) return true;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  out = strtod_l(token.c_str(), nullptr, cLocale);
  return true;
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

// The length of the well-formed UTF-8 sequence at `at` (a character from
// U+0080 up, no surrogate, in its shortest form) and its value; 0 when none
// starts there.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, char32_t& value) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(at + k) & 0x3Fu);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  return value < least || value > 0x10FFFF || surrogate ? 0 : length;
}

// A file's text for a message: its first 40 characters, UTF-8 read as the
// characters it encodes; a control character, or a byte that is no part of
// a UTF-8 character (a file in another 8-bit encoding), as "\x" and its two
// hexadecimal digits, so that the message says which byte stands there.
std::wstring Quoted(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::wstring out = L"\"";
  std::size_t at = 0;
  for (int shown = 0; at < text.size() && shown < 40; ++shown) {
    const auto byte = static_cast<unsigned char>(text[at]);
    char32_t value = 0;
    const std::size_t length = byte >= 0x80 ? Utf8Sequence(text, at, value) : 0;
    if (length != 0) {
      out += static_cast<wchar_t>(value);
      at += length;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += {L'\\', L'x', static_cast<wchar_t>(kHex[byte >> 4]), static_cast<wchar_t>(kHex[byte & 0xFu])};
      ++at;
    } else {
      out += static_cast<wchar_t>(byte);
      ++at;
    }
  }
  if (at < text.size()) out += L"...";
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

uint64_t MStlRawTriangleSourceStlFileBase::CoordinateLine(int, int) const { return 0; }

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

bool MStlRawTriangleSourceAsciiStlStream::Take(std::string& token) {
  if (givenCount_ > 0) {
    --givenCount_;
    token.swap(given_[givenCount_]);
    Line = givenLine_[givenCount_];
    return true;
  }
  return NextToken(*Stream, token, Line, afterCr_);
}

void MStlRawTriangleSourceAsciiStlStream::GiveBack(std::string& token, uint64_t line) {
  // A name gives back at most the word that ends it and the one before;
  // each is taken before the next name is read.
  VORPEX_INVARIANT(givenCount_ < 2);
  given_[givenCount_].swap(token);
  givenLine_[givenCount_] = line;
  ++givenCount_;
}

void MStlRawTriangleSourceAsciiStlStream::ReadName(uint64_t keywordLine, bool solid, std::string& name) {
  name.clear();
  auto append = [&name](const std::string& word) {
    if (!name.empty() && name.size() < kNameBytes) name += ' ';
    name.append(word, 0, kNameBytes - std::min(name.size(), kNameBytes));
  };
  std::string token;
  bool any = false;
  while (Take(token)) {
    if (Line != keywordLine) {
      GiveBack(token, Line);
      break;
    }
    if (IsKeyword(token)) {
      // "solid cube facet export" names its solid: a "facet" on the
      // keyword's line that no word of the format follows there is a word
      // of the name.
      std::string next;
      const uint64_t at = Line;
      if (EqualsNoCase(token, "facet") && Take(next)) {
        if (Line == keywordLine && !IsKeyword(next)) {
          append(token);
          append(next);
          any = true;
          continue;
        }
        GiveBack(next, Line);
      }
      GiveBack(token, at);
      return;
    }
    append(token);
    any = true;
  }
  if (any) return;
  // Nothing after the keyword on its line: a file of one word a line has
  // the name on the next. Words that no keyword ends as a name may end (a
  // facet, a solid, a solid's end, or the file) are the name; otherwise the
  // last of them stands where a keyword should, and is judged there.
  std::string last;
  uint64_t lastLine = 0;
  std::string run;
  while (Take(token)) {
    if (IsKeyword(token)) break;
    if (!last.empty()) {
      if (!run.empty() && run.size() < kNameBytes) run += ' ';
      run.append(last, 0, kNameBytes - std::min(run.size(), kNameBytes));
    }
    last.swap(token);
    lastLine = Line;
  }
  const bool atEnd = token.empty();  // Take found the end of the file
  const uint64_t stopLine = Line;
  const bool follows = atEnd || EqualsNoCase(token, "facet") || EqualsNoCase(token, "solid") ||
                       (solid && EqualsNoCase(token, "endsolid"));
  if (!atEnd) GiveBack(token, stopLine);
  if (last.empty()) return;
  if (!follows) {
    GiveBack(last, lastLine);
    return;
  }
  name.swap(run);
  append(last);
}

void MStlRawTriangleSourceAsciiStlStream::SkipByteOrderMark() {
  // Editors that save UTF-8 put one before the text.
  const std::istream::pos_type start = Stream->tellg();
  char mark[3] = {};
  Stream->read(mark, 3);
  if (Stream->gcount() != 3 || std::memcmp(mark, "\xEF\xBB\xBF", 3) != 0) {
    Stream->clear();
    Stream->seekg(start);
  }
}

bool MStlRawTriangleSourceAsciiStlStream::NextSolid(std::string& name) {
  if (Stream == nullptr || (givenCount_ == 0 && !Stream->good())) return false;
  const bool first = !started_;
  if (first) {
    started_ = true;
    SkipByteOrderMark();
  }
  std::string token;
  if (!Take(token)) {
    if (first) Problem = L"the file holds nothing but blanks";
    return false;
  }
  if (!EqualsNoCase(token, "solid")) {
    // A solid ends at the end of the file or at the next "solid": only the
    // file's first word can be another.
    Problem = Unexpected(token, "solid", Line);
    return false;
  }
  std::string newName;
  ReadName(Line, true, newName);
  // A solid without a name keeps the name of the solid before it.
  if (!newName.empty()) SolidName.swap(newName);
  afterEnd_ = false;
  name = SolidName;
  return true;
}

bool MStlRawTriangleSourceAsciiStlStream::ReadTriangle(StlRawTriangle& triangle) {
  if (Stream == nullptr || (givenCount_ == 0 && !Stream->good())) return false;
  std::string token;
  // Between facets stand "facet", a solid's end with its name and the next
  // solid. A word lost or misspelt there, or text after a solid's end that
  // is no solid, no facet and not the end of the file, could hide a facet
  // or a whole part: it is refused where it stands.
  for (;;) {
    if (!Take(token)) return false;
    if (EqualsNoCase(token, "facet")) break;
    if (EqualsNoCase(token, "solid")) {
      GiveBack(token, Line);
      return false;
    }
    if (!afterEnd_ && EqualsNoCase(token, "endsolid")) {
      std::string ignored;
      ReadName(Line, false, ignored);
      afterEnd_ = true;
      continue;
    }
    const uint64_t at = Line;
    if (afterEnd_ && token == "\x1A") {
      std::string rest;
      if (!Take(rest)) return false;  // the old end-of-file mark, last in the file
    }
    Problem = Quoted(token) +
              (afterEnd_ ? std::wstring(L" where \"solid\", \"facet\" or the end of the file is expected")
                         : std::wstring(L" where \"facet\" is expected")) +
              AtLine(at);
    return false;
  }
  afterEnd_ = false;
  // From here on the end of the stream cuts a facet: the file is damaged.
  if (!ReadFacetBody(token, triangle)) {
    if (Problem.empty()) Problem = L"the file ends inside the facet";
    return false;
  }
  return true;
}

bool MStlRawTriangleSourceAsciiStlStream::ReadCoordinates(std::string& token, double (&values)[3],
                                                         uint64_t (*lines)[3], int& count) {
  count = 0;
  uint64_t lastLine = Line;
  for (;;) {
    if (!Take(token)) return false;
    if (count < 3) {
      // The next word of the file where a coordinate should stand: reading
      // on would take the next corner's or facet's numbers for this one's.
      if (IsKeyword(token)) return true;
      double value = 0;
      const bool number = ParseNumber(token, value);
      if (!number) value = 0;
      if (lines != nullptr && !(number && std::isfinite(value))) {
        // The part would be a different shape whichever value stood in.
        Problem = L"the coordinate " + Quoted(token) + L" is not a finite number" + AtLine(Line);
        return false;
      }
      if (lines != nullptr) (*lines)[count] = Line;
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

bool MStlRawTriangleSourceAsciiStlStream::ReadFacetBody(std::string& token, StlRawTriangle& triangle) {
  // "facet" ["normal" n n n] "outer" "loop" ("vertex" x y z) three times
  // "endloop" "endfacet": any other word, or a count of numbers or corners
  // other than three, is a damaged facet, refused where it stands.
  auto refuse = [this](std::wstring problem) {
    Problem = std::move(problem);
    return false;
  };
  int count = 0;
  if (!Take(token)) return false;
  if (EqualsNoCase(token, "normal")) {
    // The normal is not used: a word there that is no number is let pass.
    const uint64_t normalLine = Line;
    if (!ReadCoordinates(token, triangle.Normal, nullptr, count)) return false;
    if (count != 3) return refuse(L"the normal has " + CoordinateCount(count) + L", not 3" + AtLine(normalLine));
  } else if (!EqualsNoCase(token, "outer")) {
    return refuse(Unexpected(token, "normal", Line));
  }
  if (!EqualsNoCase(token, "outer")) return refuse(Unexpected(token, "outer", Line));
  if (!Take(token)) return false;
  if (!EqualsNoCase(token, "loop")) return refuse(Unexpected(token, "loop", Line));
  if (!Take(token)) return false;
  int vertices = 0;
  uint64_t fourthLine = 0;
  double beyond[3];           // a fourth corner's coordinates, which are not kept
  uint64_t beyondLines[3];
  while (EqualsNoCase(token, "vertex")) {
    const uint64_t vertexLine = Line;
    if (vertices == 3) fourthLine = Line;
    const bool kept = vertices < 3;
    if (!ReadCoordinates(token, kept ? triangle.FileVertex[vertices] : beyond,
                         kept ? &coordinateLine_[vertices] : &beyondLines, count)) {
      return false;
    }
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
  if (!Take(token)) return false;
  if (!EqualsNoCase(token, "endfacet")) return refuse(Unexpected(token, "endfacet", Line));
  ConvertVertices(triangle);
  return true;
}

// ---- detection ----

bool IsAsciiStlText(std::istream& stream) {
  const std::istream::pos_type here = stream.tellg();
  const int64_t end = StreamEnd(stream);
  if (here == std::istream::pos_type(-1) || end < 0) return false;
  const int64_t size = end - static_cast<int64_t>(here);
  if (size <= 0) return false;
  // A binary file's count, bytes 80 to 83, holds a byte below 0x09 unless
  // the file is one of more than 151 million facets (7.5 GB), and a text
  // file has none of them: a binary file cut short or streamed with a count
  // of 0, whatever its header says, is told by them. The count decides
  // first: a binary file whose length agrees with it is binary whatever
  // its bytes, words of the format included. A text file whose first line
  // holds such a byte is damaged either way.
  std::string bytes(static_cast<std::size_t>(std::min<int64_t>(size, kPreambleBytes)), '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const bool ok = !stream.fail();
  stream.clear();
  stream.seekg(here);
  if (!ok) return false;
  if (size >= static_cast<int64_t>(kPreambleBytes)) {
    const uint64_t count = HeaderWord(reinterpret_cast<const unsigned char*>(bytes.data()), kHeaderBytes,
                                      kPreambleBytes);
    if (static_cast<uint64_t>(size) == kPreambleBytes + kFacetBytes * count) return false;
  }
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && !IsBlank(c) && u != 0x1A) return false;
  }
  return true;
}

bool IsAsciiStlText(const std::wstring& path) {
  std::string narrow;
  if (!detail::NarrowPath(path, narrow)) return false;
  std::ifstream file(narrow, std::ios::in | std::ios::binary);
  if (!file) return false;
  return IsAsciiStlText(file);
}

}  // namespace Vorpex
