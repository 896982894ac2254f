/*
 * Writes cubes as ASCII STL in many forms, damages such files one word at a time, reads them and
 * judges the result. WriteStlAsciiForm first collects words with their roles and the expected
 * facets, then Render lays the words out and records the line of each. StlDamages works from those
 * roles and lines to say what a reader may do with a damage and which lines a refusal may name, so
 * it needs a file that has been rendered. Damaged renders the same words with one text changed.
 * The judges return a list of faults, empty when the outcome is acceptable.
 */
#include "mesh/tests/support/StlAsciiForms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "mesh/tests/support/StlFixtures.h"
#include "platform/TextConversion.h"

namespace Vorpex::test {
namespace {

using Form = StlAsciiForm;
using Role = StlWordRole;
using Corner = std::array<int32_t, 3>;

// Names and numbers are the words whose text varies with the form; what is left is fixed STL
// vocabulary.
bool IsKeywordRole(Role role) {
  return role != Role::kSolidName && role != Role::kEndsolidName && role != Role::kNormalNumber &&
         role != Role::kCoordinate;
}

// The words between facets: a solid, its name, its end and the end's name.
bool IsStructureRole(Role role) {
  return role == Role::kSolid || role == Role::kSolidName || role == Role::kEndsolid || role == Role::kEndsolidName;
}

// The word must be lower-case ASCII letters, since the shift to upper case is plain arithmetic on
// the character. "facet" becomes "FACET" or "Facet", or stays as it is.
std::string Keyword(const Form& form, std::string word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool upper = form.Keywords == Form::Case::kUpper || (form.Keywords == Form::Case::kCapitalised && i == 0);
    if (upper) word[i] = static_cast<char>(word[i] - 'a' + 'A');
  }
  return word;
}

// The value (whole millimetres, or a normal's -1, 0, 1) as the form writes numbers.
std::string Number(const Form& form, int value) {
  char text[64];
  switch (form.Notation) {
    case Form::Numbers::kPlain:
      std::snprintf(text, sizeof text, "%d", value);
      break;
    case Form::Numbers::kFixed:
      std::snprintf(text, sizeof text, "%d.000000", value);
      break;
    case Form::Numbers::kExponent:
      // 50 is written as 5.000000e+01.
      std::snprintf(text, sizeof text, "%e", static_cast<double>(value));
      break;
    case Form::Numbers::kCapitalExponent: {
      // Three exponent digits, as some Windows writers give them.
      int exponent = 0;
      // The value is divided down to one digit before the point while the divisions are counted:
      // 50 gives 5.000000E+001. Zero skips the loop and gives 0.000000E+000. The exponent cannot
      // be negative because values are whole numbers.
      double mantissa = std::abs(value);
      while (mantissa >= 10) mantissa /= 10, ++exponent;
      std::snprintf(text, sizeof text, "%s%.6fE+%03d", value < 0 ? "-" : "", mantissa, exponent);
      break;
    }
    case Form::Numbers::kSigned:
      // A sign on every number, a zero as negative zero.
      std::snprintf(text, sizeof text, "%s%d.0", value > 0 ? "+" : "-", std::abs(value));
      break;
  }
  return text;
}

// Splits at white space, so "cube facet export" gives three words and an empty text gives none.
// Each word of a name can then be damaged on its own.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Appends to the file in writing order and keeps no state of its own. It holds references, so the
// form and the file must outlive it.
struct Builder {
  const Form& form;
  StlAsciiFile& file;

  void Line(int depth, std::vector<std::pair<std::string, Role>> words) {
    std::vector<std::size_t> line;
    for (auto& [text, role] : words) {
      // Lines hold indices into the flat word list, so the index is taken before the word is
      // added. The word's line number stays 0 until Render sets it.
      line.push_back(file.Words.size());
      file.Words.push_back({std::move(text), role, 0});
    }
    file.Lines.push_back(std::move(line));
    file.Depths.push_back(depth);
  }

  // An empty name leaves the keyword alone on its line.
  void Named(int depth, const char* keyword, Role role, Role nameRole, const std::string& name) {
    std::vector<std::pair<std::string, Role>> words = {{Keyword(form, keyword), role}};
    for (std::string& word : Words(name)) words.emplace_back(std::move(word), nameRole);
    Line(depth, std::move(words));
  }

  // Coordinates must be whole millimetres, because the cast drops any fraction. The text and the
  // expected corners both come from the same integers, so they agree exactly.
  void AddFacet(const std::array<std::array<float, 3>, 3>& v) {
    std::array<std::array<int, 3>, 3> mm{};
    std::array<Corner, 3> corners{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) {
        mm[i][k] = static_cast<int>(v[i][k]);
        corners[i][k] = static_cast<int32_t>(mm[i][k] * kStlFormScale);
      }
    }
    // Facets are kept in the order they are written, because FacetDifference compares them by
    // position.
    file.Facets.push_back(corners);
    // The unit normal of an axis-parallel facet.
    const Corner a{mm[1][0] - mm[0][0], mm[1][1] - mm[0][1], mm[1][2] - mm[0][2]};
    const Corner b{mm[2][0] - mm[0][0], mm[2][1] - mm[0][1], mm[2][2] - mm[0][2]};
    // The cross product of two edges. For an axis-parallel facet just one component differs from
    // zero, so the signs alone make the unit normal: edges (10, 0, 0) and (0, 10, 0) give (0, 0,
    // 100), written as 0 0 1.
    const Corner c{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::vector<std::pair<std::string, Role>> first = {{Keyword(form, "facet"), Role::kFacet}};
    if (form.Normals) {
      first.emplace_back(Keyword(form, "normal"), Role::kNormal);
      for (const int32_t n : c) first.emplace_back(Number(form, (n > 0) - (n < 0)), Role::kNormalNumber);
    }
    Line(1, std::move(first));
    Line(2, {{Keyword(form, "outer"), Role::kOuter}, {Keyword(form, "loop"), Role::kLoop}});
    for (const auto& corner : mm) {
      std::vector<std::pair<std::string, Role>> words = {{Keyword(form, "vertex"), Role::kVertex}};
      for (const int value : corner) words.emplace_back(Number(form, value), Role::kCoordinate);
      Line(3, std::move(words));
    }
    Line(2, {{Keyword(form, "endloop"), Role::kEndloop}});
    Line(1, {{Keyword(form, "endfacet"), Role::kEndfacet}});
  }
};

const char* LineEndText(const Form& form, int index) {
  switch (form.Ends) {
    case Form::LineEnd::kLf: return "\n";
    case Form::LineEnd::kCrLf: return "\r\n";
    case Form::LineEnd::kCr: return "\r";
    // The index counts the line ends written so far, so the first 20 are CR LF and the rest a lone
    // CR.
    case Form::LineEnd::kCrLfThenCr: return index < 20 ? "\r\n" : "\r";
  }
  return "\n";
}

// Writes the words (with `texts` in place of their own) in the form's
// layout; sets each word's line when `lines` is given.
std::string Render(const Form& form, const StlAsciiFile& file, const std::vector<std::string>& texts,
                   std::vector<StlWrittenWord>* lines) {
  std::string out = form.ByteOrderMark ? "\xEF\xBB\xBF" : "";
  int ends = 0;
  uint64_t line = 1;
  // Counts one line for each line end whatever its bytes, so CR LF is a single step. The byte
  // order mark does not move the count.
  auto endLine = [&] {
    out += LineEndText(form, ends++);
    ++line;
  };
  const char* separator = form.WordLayout == Form::Layout::kTabs     ? "\t"
                          : form.WordLayout == Form::Layout::kSpaces ? "  "
                                                                      : " ";
  // A damage changes texts but not the number of line ends. A word taken out leaves an empty text
  // in its place, so the lines recorded for the sound file hold for the damaged one too.
  for (std::size_t l = 0; l < file.Lines.size(); ++l) {
    const std::vector<std::size_t>& words = file.Lines[l];
    if (form.WordLayout == Form::Layout::kOneWordALine) {
      for (const std::size_t w : words) {
        if (lines != nullptr) (*lines)[w].Line = line;
        out += texts[w];
        endLine();
      }
      continue;
    }
    if (form.WordLayout == Form::Layout::kOneLine) {
      for (const std::size_t w : words) {
        if (lines != nullptr) (*lines)[w].Line = line;
        out += texts[w] + " ";
      }
      continue;
    }
    const int depth = file.Depths[l];
    out += form.WordLayout == Form::Layout::kTabs     ? std::string(depth, '\t')
           : form.WordLayout == Form::Layout::kSpaces ? std::string(4 * depth, ' ')
                                                       : std::string(2 * depth, ' ');
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (lines != nullptr) (*lines)[words[k]].Line = line;
      if (k != 0) out += separator;
      out += texts[words[k]];
    }
    if (form.WordLayout == Form::Layout::kSpaces) out += "  ";
    endLine();
    // The second line end makes the blank line, so written lines are two numbers apart.
    if (form.WordLayout == Form::Layout::kBlankLines) endLine();
  }
  if (form.WordLayout == Form::Layout::kOneLine) endLine();
  return out;
}

// A separate copy, so that one text can be changed while the file keeps its own.
std::vector<std::string> Texts(const StlAsciiFile& file) {
  std::vector<std::string> texts;
  for (const StlWrittenWord& word : file.Words) texts.push_back(word.Text);
  return texts;
}

// The role's numeric value picks the entry, so the table must stay in the order of StlWordRole.
const char* RoleName(Role role) {
  static const char* const kNames[] = {"solid", "solid name", "facet", "normal", "normal number", "outer", "loop",
                                       "vertex", "coordinate", "endloop", "endfacet", "endsolid", "endsolid name"};
  return kNames[static_cast<int>(role)];
}

// Misspellings of a keyword: its last letter left out, and its first
// letter in its full-width form (three UTF-8 bytes).
std::vector<std::string> Misspelt(const std::string& word) {
  // Setting bit 0x20 turns an upper-case ASCII letter into its lower-case form and leaves a
  // lower-case one alone, so the offset from 'a' is right for every keyword case.
  const char first = static_cast<char>(word[0] | 0x20);
  // U+FF41 is the full-width small a, and the others follow in alphabetical order. For "facet"
  // this gives U+FF46, encoded as EF BD 86.
  const unsigned wide = 0xFF41u + static_cast<unsigned>(first - 'a');
  std::string fullWidth = {static_cast<char>(0xE0 | (wide >> 12)), static_cast<char>(0x80 | ((wide >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (wide & 0x3F))};
  return {word.substr(0, word.size() - 1), fullWidth + word.substr(1)};
}

// Numbers an STL file must not hold: text, cut or doubled signs and
// exponents, a decimal comma, values beyond a double, other notations
// (hexadecimal, nan, inf), UTF-8 digits, a unit.
const std::vector<std::string>& BadNumbers() {
  static const std::vector<std::string> kTexts = {"abc", "5e",  "--5", "5,0", "1e400", "0x5", "0x1.4p+2",
                                                  "nan", "inf", "1e40", "\xEF\xBC\x95", "1.5mm", "5..0", "+-5"};
  return kTexts;
}

// A coordinate beyond the coordinate limit, refused with its value rather
// than its text.
bool BeyondTheLimit(const std::string& text) { return text == "1e40"; }

}  // namespace

// Builds a name from every choice, with the enumerators' numeric values picking the table entries.
// These tables must therefore follow the order of the enums.
std::string StlAsciiForm::Label() const {
  static const char* const kLayouts[] = {"lines", "tabs", "spaces", "blank_lines", "one_word_a_line", "one_line"};
  static const char* const kEnds[] = {"lf", "crlf", "cr", "crlf_then_cr"};
  static const char* const kCases[] = {"lower", "upper", "capitalised"};
  static const char* const kNotations[] = {"plain", "fixed", "exponent", "capital_exponent", "signed"};
  static const char* const kEndNames[] = {"same_end_name", "no_end_name", "other_end_name"};
  std::string label = std::string(kLayouts[static_cast<int>(WordLayout)]) + "_" + kEnds[static_cast<int>(Ends)] +
                      "_" + kCases[static_cast<int>(Keywords)] + "_" + kNotations[static_cast<int>(Notation)];
  if (ByteOrderMark) label += "_bom";
  if (!Normals) label += "_no_normals";
  std::string name;
  // Works byte by byte; anything but a lower-case letter or a digit becomes an underscore. "cube
  // facet export" gives cube_facet_export, and 300 times n is cut to nnnnnnnn_long.
  for (const char c : Name) name += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
  label += Name.empty() ? "_unnamed" : "_name_" + (name.size() > 20 ? name.substr(0, 8) + "_long" : name);
  label += std::string("_") + kEndNames[static_cast<int>(End)];
  if (Solids > 1) label += "_" + std::to_string(Solids) + "_solids";
  if (!SolidLines) label += "_no_later_solid_lines";
  if (!LastEnd) label += "_no_last_endsolid";
  if (TwoCubes) label += "_two_cubes";
  return label;
}

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a form
// instead of its raw bytes.
void PrintTo(const StlAsciiForm& form, std::ostream* os) { *os << form.Label(); }

// The plain form comes first, then forms that differ from it in one or a few named choices, so
// that a failure points at its cause. Combinations follow at the end.
std::vector<StlAsciiForm> StlAsciiForms() {
  using L = Form::Layout;
  using E = Form::LineEnd;
  std::vector<Form> forms;
  const Form plain;
  forms.push_back(plain);
  // Starts from the plain form on each call, so changes do not add up from one form to the next.
  auto with = [&](auto change) {
    Form form = plain;
    change(form);
    forms.push_back(form);
  };
  for (const L layout : {L::kTabs, L::kSpaces, L::kBlankLines, L::kOneWordALine, L::kOneLine}) {
    with([&](Form& f) { f.WordLayout = layout; });
  }
  for (const E end : {E::kCrLf, E::kCr, E::kCrLfThenCr}) with([&](Form& f) { f.Ends = end; });
  with([](Form& f) { f.Keywords = Form::Case::kUpper; });
  with([](Form& f) { f.Keywords = Form::Case::kCapitalised; });
  for (const auto notation : {Form::Numbers::kFixed, Form::Numbers::kExponent, Form::Numbers::kCapitalExponent,
                              Form::Numbers::kSigned}) {
    with([&](Form& f) { f.Notation = notation; });
  }
  with([](Form& f) { f.ByteOrderMark = true; });
  with([](Form& f) { f.Normals = false; });
  for (const char* name : {"", "STL generated by MeshLab", "cube facet export", "w\xC3\xBCrfel \xEF\xBC\x95"}) {
    with([&](Form& f) { f.Name = name; });
  }
  with([](Form& f) { f.Name = std::string(300, 'n'); });
  with([](Form& f) { f.End = Form::EndName::kNone; });
  with([](Form& f) { f.End = Form::EndName::kOther; });
  with([](Form& f) { f.Solids = 2; });
  with([](Form& f) { f.Solids = 3; });
  with([](Form& f) { f.TwoCubes = true, f.Solids = 2; });
  with([](Form& f) { f.TwoCubes = true, f.Solids = 2, f.SolidLines = false; });
  with([](Form& f) { f.LastEnd = false; });
  // Mixed: the choices above together, as files of real writers mix them.
  const std::vector<std::string> names = {"", "part", "cube facet export", std::string(300, 'x')};
  // Different divisors keep the choices from moving in step. Layout and line end alone run through
  // all 24 pairs twice. For example, k = 13 gives layout 1, line end 2, a byte order mark, an
  // empty name, two solids and no last endsolid. The moduli of the casts must match the number of
  // enumerators.
  for (int k = 0; k < 48; ++k) {
    Form f;
    f.WordLayout = static_cast<L>(k % 6);
    f.Ends = static_cast<E>((k / 6) % 4);
    f.Keywords = static_cast<Form::Case>(k % 3);
    f.Notation = static_cast<Form::Numbers>((k / 2) % 5);
    f.ByteOrderMark = k % 4 == 1;
    f.Normals = k % 5 != 2;
    f.Name = names[(k / 3) % names.size()];
    f.End = static_cast<Form::EndName>((k / 4) % 3);
    f.Solids = 1 + k % 3;
    f.SolidLines = k % 7 != 3;
    f.LastEnd = k % 8 != 5;
    f.TwoCubes = k % 5 == 4;
    forms.push_back(f);
  }
  return forms;
}

StlAsciiFile WriteStlAsciiForm(const StlAsciiForm& form) {
  StlAsciiFile file;
  Builder builder{form, file};
  std::vector<Facet> facets = Cube(10, {50, 50, 5});
  if (form.TwoCubes) {
    const std::vector<Facet> second = Cube(10, {80, 50, 5});
    facets.insert(facets.end(), second.begin(), second.end());
  }
  const int solids = std::max(1, form.Solids);
  // The end name that differs from the solid's: "part" gives "other_part". A name that is not
  // empty must contain at least one word, since the first is taken.
  const std::string other = form.Name.empty() ? "other" : "other_" + Words(form.Name)[0];
  for (int s = 0; s < solids; ++s) {
    // The first solid line is written in any case; without SolidLines the later solids begin
    // directly with a facet.
    if (s == 0 || form.SolidLines) builder.Named(0, "solid", Role::kSolid, Role::kSolidName, form.Name);
    // Multiplying before dividing makes each range start where the one before ended, so no facet
    // is lost or repeated. Ten facets in three solids split as 0 to 3, 3 to 6 and 6 to 10.
    const std::size_t from = facets.size() * s / solids, to = facets.size() * (s + 1) / solids;
    for (std::size_t f = from; f < to; ++f) builder.AddFacet(facets[f].V);
    // LastEnd affects only the final solid; those before it are closed in any case.
    if (s + 1 < solids || form.LastEnd) {
      const std::string end = form.End == Form::EndName::kSame   ? form.Name
                              : form.End == Form::EndName::kNone ? std::string()
                                                                 : other;
      builder.Named(0, "endsolid", Role::kEndsolid, Role::kEndsolidName, end);
    }
  }
  // Render also writes through the last argument into the word list of the file it reads. It sets
  // just the line numbers there, and the texts come from a copy. StlDamages depends on these
  // lines.
  file.Bytes = Render(form, file, Texts(file), &file.Words);
  return file;
}

// The form must be the one the file was written in, or the recorded lines would not fit the
// result. The damage's word must be an index into the file's words.
std::string Damaged(const StlAsciiForm& form, const StlAsciiFile& file, const StlDamage& damage) {
  std::vector<std::string> texts = Texts(file);
  std::string& text = texts[damage.Word];
  switch (damage.How) {
    // The separators around the word stay, so the words after it move neither to another line nor
    // into each other.
    case StlDamage::Kind::kTakeOut: text.clear(); break;
    // The added word follows after a space within the same text, so it shares the line of the
    // original even with one word a line.
    case StlDamage::Kind::kTwice: text += " " + text; break;
    case StlDamage::Kind::kStrayWordAfter: text += " " + damage.Text; break;
    case StlDamage::Kind::kReplace: text = damage.Text; break;
  }
  return Render(form, file, texts, nullptr);
}

// Goes through the words and makes several damages for each. Every case gets a verdict, the range
// of lines a refusal may name and, where it can be demanded, the text that the refusal must show.
std::vector<StlDamageCase> StlDamages(const StlAsciiFile& file, bool all) {
  std::vector<StlDamageCase> cases;
  const std::size_t n = file.Words.size();
  // The words of facet k; the bounded form damages those of the first,
  // fifth and last facet and every word between facets.
  std::vector<int> facetOf(n, -1);
  int facet = -1;
  for (std::size_t i = 0; i < n; ++i) {
    // The count goes up at the word "facet", so that word and those up to "endfacet" share a
    // number. Words between facets keep -1.
    if (file.Words[i].Role == Role::kFacet) ++facet;
    if (!IsStructureRole(file.Words[i].Role)) facetOf[i] = facet;
  }
  const int last = facet;
  for (std::size_t i = 0; i < n; ++i) {
    const StlWrittenWord& word = file.Words[i];
    const bool structure = IsStructureRole(word.Role);
    if (!all && !structure && facetOf[i] != 0 && facetOf[i] != 4 && facetOf[i] != last) continue;
    // The nearest keyword at or before the word, and the next word.
    std::size_t keyword = i;
    while (keyword > 0 && !IsKeywordRole(file.Words[keyword].Role)) --keyword;
    // A word taken out cannot be named by the reader, so its range starts from the keyword in
    // front of it, even when the word is itself a keyword.
    std::size_t before = i == 0 ? 0 : i - 1;
    while (before > 0 && !IsKeywordRole(file.Words[before].Role)) --before;
    // The fault may show at the next word, or, in a run of numbers split
    // over lines (one word a line), at the keyword that ends the run.
    std::size_t next = i + 1;
    while (next < n && !IsKeywordRole(file.Words[next].Role)) ++next;
    const uint64_t lastLine = std::max(i + 1 < n ? file.Words[i + 1].Line : file.Words[n - 1].Line,
                                       next < n ? file.Words[next].Line : file.Words[n - 1].Line);
    // A damage after the last facet's "facet" may leave a file that ends
    // inside a facet.
    bool lastFacet = true;
    // True when no further facet starts after this word.
    for (std::size_t k = i + 1; k < n; ++k) lastFacet = lastFacet && file.Words[k].Role != Role::kFacet;
    // A word on the line of a solid or its end may be taken for a word of
    // the name: the refusal may then show the word after it.
    std::size_t head = i;
    while (head > 0 && file.Words[head].Role != Role::kSolid && file.Words[head].Role != Role::kEndsolid) --head;
    // In the one-line layout all words share the solid's line, so this holds for each of them and
    // no shown text is demanded there.
    const bool onANameLine = file.Words[head].Line == word.Line;
    auto add = [&](StlDamage::Kind how, std::string text, StlVerdict verdict, bool takenOut) {
      StlDamageCase c;
      c.Damage = {how, i, text};
      c.Verdict = verdict;
      c.FirstLine = file.Words[takenOut ? before : keyword].Line;
      c.LastLine = lastLine;
      c.MayEndInsideAFacet = lastFacet;
      // Shown stays empty unless the refusal has to quote the replacement, and JudgeDamage then
      // skips that check.
      if (how == StlDamage::Kind::kReplace && verdict == StlVerdict::kRefuse && !BeyondTheLimit(text) &&
          !onANameLine) {
        c.Shown = text;
      }
      static const char* const kHow[] = {"take out", "write twice", "put a stray word after", "replace"};
      c.Label = std::string(kHow[static_cast<int>(how)]) + " word " + std::to_string(i + 1) + " (" +
                RoleName(word.Role) + " \"" + word.Text + "\", line " + std::to_string(word.Line) + ")" +
                (how == StlDamage::Kind::kReplace ? " by \"" + text + "\"" : std::string());
      cases.push_back(std::move(c));
    };
    // Words between facets may be read past, when every facet is read; a
    // word damaged inside a facet refuses the file. The normal is not used:
    // a word in place of one of its numbers is read.
    const StlVerdict inside = structure ? StlVerdict::kEither : StlVerdict::kRefuse;
    add(StlDamage::Kind::kTakeOut, "", inside, true);
    add(StlDamage::Kind::kTwice, "", inside, false);
    add(StlDamage::Kind::kStrayWordAfter, "stray", inside, false);
    if (word.Role == Role::kCoordinate || word.Role == Role::kNormalNumber) {
      const std::vector<std::string>& texts = BadNumbers();
      // The bounded form takes 7 of the 14 texts in steps of two from the word's index. An even
      // index gets one half and an odd index the other, so neighbouring words together cover the
      // whole list.
      const std::size_t count = all ? texts.size() : 7;
      for (std::size_t k = 0; k < count; ++k) {
        const std::string& text = texts[all ? k : (k * 2 + i) % texts.size()];
        // Only replacing a normal's number must be read past. Taking such a number out or adding a
        // word next to it has to be refused, because it changes the number of words in the facet.
        add(StlDamage::Kind::kReplace, text, word.Role == Role::kNormalNumber ? StlVerdict::kRead : inside, false);
      }
    } else if (IsKeywordRole(word.Role)) {
      for (const std::string& text : Misspelt(word.Text)) add(StlDamage::Kind::kReplace, text, inside, false);
    } else {
      // What remains are the words of a name. They stand between facets, so either outcome is
      // allowed.
      add(StlDamage::Kind::kReplace, "renamed", inside, false);
    }
  }
  return cases;
}

// With an empty path the bytes are read from memory; otherwise the reader gets the path and the
// bytes are not used.
StlReadOutcome ReadStlForJudging(const std::string& bytes, const std::wstring& path) {
  StlReadOutcome outcome;
  auto target = std::make_shared<RecordingTarget>();
  std::istringstream in(bytes);
  MStlReader reader;
  reader.Scale = kStlFormScale;
  if (path.empty()) {
    reader.SetStream(&in);
  } else {
    reader.Path = path;
  }
  reader.SetTarget(target);
  // Cause and triangles are collected after a refusal too, so Facets may then hold what was
  // delivered before the reader stopped.
  outcome.Ok = reader.Read();
  outcome.Cause = reader.CauseText();
  for (const StlRawTriangle& t : target->Triangles) {
    std::array<Corner, 3> corners{};
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) corners[i][k] = t.Vertex[i][k];
    }
    outcome.Facets.push_back(corners);
  }
  return outcome;
}

namespace {

std::string Narrow(const std::wstring& text) { return Platform::WStringToUtf8(text); }

// The facets read against those written: empty when they are the same.
std::string FacetDifference(const StlAsciiFile& file, const StlReadOutcome& outcome) {
  // The counts are compared first, so the loop below can index both lists with the same number.
  if (outcome.Facets.size() != file.Facets.size()) {
    return std::to_string(outcome.Facets.size()) + " facets read of the " + std::to_string(file.Facets.size()) +
           " written";
  }
  for (std::size_t f = 0; f < file.Facets.size(); ++f) {
    // The comparison is exact: the same corners in another order within the facet count as a
    // difference.
    if (outcome.Facets[f] != file.Facets[f]) return "facet " + std::to_string(f + 1) + " read with other corners";
  }
  return {};
}

}  // namespace

// A sound form has to be accepted and must give back each written facet; the cause is reported
// only for a refusal.
std::vector<std::string> JudgeSoundForm(const StlAsciiFile& file, const StlReadOutcome& outcome) {
  if (!outcome.Ok) return {"sound form refused: " + Narrow(outcome.Cause)};
  const std::string difference = FacetDifference(file, outcome);
  if (!difference.empty()) return {"sound form misread: " + difference};
  return {};
}

std::vector<std::string> JudgeDamage(const StlAsciiFile& file, const StlDamageCase& damage,
                                     const StlReadOutcome& outcome) {
  std::vector<std::string> faults;
  // Reading past a damage is acceptable where the verdict allows it, but the facets must still be
  // the written ones. A skipped word must not cost a facet.
  if (outcome.Ok) {
    if (damage.Verdict == StlVerdict::kRefuse) return {"damage read past: " + damage.Label};
    const std::string difference = FacetDifference(file, outcome);
    if (!difference.empty()) faults.push_back("facets lost: " + damage.Label + ": " + difference);
    return faults;
  }
  // From here on the file was refused, and rightly or permissibly so. What is left to judge is
  // whether the cause points to the right place.
  if (damage.Verdict == StlVerdict::kRead) {
    return {"damage refused: " + damage.Label + ": " + Narrow(outcome.Cause)};
  }
  const std::wstring& cause = outcome.Cause;
  // Searches from the end, so the last such mark in the message counts and not an earlier one.
  const std::size_t at = cause.rfind(L"(line ");
  if (at == std::wstring::npos) {
    // A cause without a line is accepted only when it says that the file ends inside a facet and
    // the damage lies where that can happen.
    const bool endsInside = cause.find(L"the file ends inside the facet") != std::wstring::npos;
    if (!(endsInside && damage.MayEndInsideAFacet)) {
      faults.push_back("no line: " + damage.Label + ": " + Narrow(cause));
    }
  } else {
    const uint64_t line = std::wcstoull(cause.c_str() + at + 6, nullptr, 10);
    if (line < damage.FirstLine || line > damage.LastLine) {
      faults.push_back("wrong line: " + damage.Label + ": " + Narrow(cause) + ", not lines " +
                       std::to_string(damage.FirstLine) + " to " + std::to_string(damage.LastLine));
    }
  }
  if (!damage.Shown.empty()) {
    // The quotes belong to the search text, so the word must be shown whole: a quoted "info" would
    // not pass for "inf".
    const std::wstring shown = L"\"" + Platform::Utf8ToWString(damage.Shown) + L"\"";
    if (cause.find(shown) == std::wstring::npos) {
      faults.push_back("word shown wrongly: " + damage.Label + ": " + Narrow(cause));
    }
  }
  return faults;
}

}  // namespace Vorpex::test
