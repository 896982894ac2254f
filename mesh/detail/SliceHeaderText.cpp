/*
 * Reads the start of a slice file as text, splits it at blanks and gets keyword values and numbers
 * out of the words. ReadHeaderText fills the caller's string, HeaderWords cuts it into views,
 * KeywordValue picks one view, and the two number parsers turn it into a value. The views point
 * into the header's own characters, so that text must outlive them unchanged.
 */
#include "mesh/detail/SliceHeaderText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Vorpex::detail {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsHeaderBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool ReadHeaderText(MFile& file, int64_t length, std::string& text) {
  // A negative length gives an empty text, which succeeds without a read.
  text.assign(static_cast<size_t>(std::clamp<int64_t>(length, 0, kMaxHeaderBytes)), '\0');
  // The text is read as one element of its full size, so a file that ends early gives false.
  return file.Seek(0, 0) && (text.empty() || file.Read(text.data(), 1, text.size()) == 1);
}

std::vector<std::string_view> HeaderWords(std::string_view header) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && IsHeaderBlank(header[at])) ++at;
    const size_t start = at;
    while (at < header.size() && !IsHeaderBlank(header[at])) ++at;
    // Trailing blanks leave an empty run here, which is no word.
    if (at > start) words.push_back(header.substr(start, at - start));
  }
  return words;
}

bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Upper(x) == Upper(y);
         });
}

std::string_view KeywordValue(const std::vector<std::string_view>& words, std::string_view keyword, bool& found) {
  found = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (!SameWord(words[i], keyword)) continue;
    found = true;
    if (i + 1 == words.size()) return {};
    const std::string_view next = words[i + 1];
    double number = 0;
    const bool keywordLike = next.size() >= 2 && next[0] == '-' && IsLetter(next[1]);
    // "-UNIT" is no number and counts as the next keyword; "-nan" is consumed whole and so is
    // returned; "-5" has no letter after the sign and skips this test.
    if (keywordLike && std::from_chars(next.data(), next.data() + next.size(), number).ptr != next.data() + next.size()) {
      return {};
    }
    return next;
  }
  return {};
}

bool ParseHeaderNumber(std::string_view text, bool decimalComma, double& value) {
  std::string number(text);
  if (decimalComma) std::replace(number.begin(), number.end(), ',', '.');
  const char* first = number.data();
  const char* last = number.data() + number.size();
  // A '+' may stand where from_chars takes only '-', but not before it.
  if (first != last && *first == '+' && (last - first < 2 || first[1] != '-')) ++first;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // "1.5mm" stops at the m and fails, though value may already be changed; "inf" parses but is not
  // finite.
  return first != last && error == std::errc() && end == last && std::isfinite(value);
}

bool ParseWholeHeaderNumber(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  double number = 0;
  if (!ParseHeaderNumber(text, false, number) || number != std::floor(number)) return false;
  if (!(number >= static_cast<double>(low) && number <= static_cast<double>(high))) return false;
  value = static_cast<int64_t>(number);
  // Large limits round as doubles, so the range is checked again on the integer.
  return value >= low && value <= high;
}

}  // namespace Vorpex::detail
