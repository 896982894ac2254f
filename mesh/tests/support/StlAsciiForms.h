#pragma once

// ASCII STL files in the forms writers give them, and the same files with
// one word damaged, each with what a reader must make of it, worked out
// here from the words written and never by reading the file.
//
// A form writes the 10 mm cube at (50, 50, 5) mm (or two, the second at
// x 80) as one or several solids: separators, line ends, a byte order
// mark, the case of the keywords, the numbers' notation, normals or none,
// names (with keywords, long, in UTF-8), "endsolid" with the same name,
// none or another, later solids with or without their "solid" line, the
// last without its "endsolid". A damage takes one word out (its line stays,
// so no line number moves), writes it twice, puts a stray word after it or
// writes another word in its place.

#include <array>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/StlReader.h"

namespace Vorpex::test {

struct StlAsciiForm {
  enum class Layout { kLines, kTabs, kSpaces, kBlankLines, kOneWordALine, kOneLine };
  enum class LineEnd { kLf, kCrLf, kCr, kCrLfThenCr };  // the last: 20 CR LF, then CR
  enum class Case { kLower, kUpper, kCapitalised };
  enum class Numbers { kPlain, kFixed, kExponent, kCapitalExponent, kSigned };
  enum class EndName { kSame, kNone, kOther };

  Layout WordLayout = Layout::kLines;
  LineEnd Ends = LineEnd::kLf;
  Case Keywords = Case::kLower;
  Numbers Notation = Numbers::kPlain;
  bool ByteOrderMark = false;
  bool Normals = true;
  std::string Name = "cube";  // of every solid; empty: none
  EndName End = EndName::kSame;
  int Solids = 1;             // the facets split into this many solids
  bool SolidLines = true;     // solids after the first have their "solid" line
  bool LastEnd = true;        // the last solid has its "endsolid"
  bool TwoCubes = false;      // a second cube at x 80 after the first

  // Words for a test or file name ("tabs_crlf_upper_...").
  std::string Label() const;
};
void PrintTo(const StlAsciiForm& form, std::ostream* os);

// The forms the bench tries: each choice alone, then mixed ones.
std::vector<StlAsciiForm> StlAsciiForms();

// What one word of a written file is.
enum class StlWordRole {
  kSolid, kSolidName, kFacet, kNormal, kNormalNumber, kOuter, kLoop, kVertex, kCoordinate, kEndloop, kEndfacet,
  kEndsolid, kEndsolidName
};

struct StlWrittenWord {
  std::string Text;
  StlWordRole Role;
  uint64_t Line = 0;  // from 1
};

struct StlAsciiFile {
  std::string Bytes;
  std::vector<StlWrittenWord> Words;  // in file order, with their lines
  // The facets written, in file order: corners in internal units at
  // kStlFormScale, as the generator wrote them.
  std::vector<std::array<std::array<int32_t, 3>, 3>> Facets;
  // The layout: the words of each written line (a form of one word a line,
  // or all on one, writes them otherwise) and the line's depth.
  std::vector<std::vector<std::size_t>> Lines;
  std::vector<int> Depths;
};

constexpr double kStlFormScale = 10000.0;  // internal units per mm

StlAsciiFile WriteStlAsciiForm(const StlAsciiForm& form);

struct StlDamage {
  enum class Kind { kTakeOut, kTwice, kStrayWordAfter, kReplace };
  Kind How = Kind::kTakeOut;
  std::size_t Word = 0;     // index into StlAsciiFile::Words
  std::string Text;         // the word written in its place (kReplace) or after it (kStrayWordAfter)
};

// What a reader must do with a damaged file.
enum class StlVerdict {
  kRefuse,  // refuse it, naming a line in [FirstLine, LastLine]
  kRead,    // read every facet, as written
  kEither,  // either of the two
};

struct StlDamageCase {
  StlDamage Damage;
  StlVerdict Verdict = StlVerdict::kRefuse;
  uint64_t FirstLine = 0, LastLine = 0;
  // The refusal must show this word as the file has it (empty: no such check).
  std::string Shown;
  // The file may instead be refused as one that ends inside a facet.
  bool MayEndInsideAFacet = false;
  std::string Label;  // "take out word 12 (vertex, line 5)"
};

// Every damage of every word of `file` (with `all`; otherwise those of the
// words of the first, fifth and last facet, the structure's words and a
// few replacement texts), each with its verdict.
std::vector<StlDamageCase> StlDamages(const StlAsciiFile& file, bool all);
// The file written with the damage (lines unchanged).
std::string Damaged(const StlAsciiForm& form, const StlAsciiFile& file, const StlDamage& damage);

// One read judged: the kinds of fault it shows (empty: none).
struct StlReadOutcome {
  bool Ok = false;
  std::wstring Cause;  // the reader's cause when it refused
  std::vector<std::array<std::array<int32_t, 3>, 3>> Facets;  // the facets it gave
};
// For a sound form: read, with every facet as written.
std::vector<std::string> JudgeSoundForm(const StlAsciiFile& file, const StlReadOutcome& outcome);
std::vector<std::string> JudgeDamage(const StlAsciiFile& file, const StlDamageCase& damage,
                                     const StlReadOutcome& outcome);

// Reads bytes through MStlReader from memory (a path when given) at
// kStlFormScale, keeping every facet.
StlReadOutcome ReadStlForJudging(const std::string& bytes, const std::wstring& path = {});

}  // namespace Vorpex::test
