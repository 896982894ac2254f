#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/File.h"

// The text headers of the slice formats: their words and their numbers, read
// as they are written (a sign, a fraction or a letter is part of the value,
// never skipped to reach digits further on).
namespace Vorpex::detail {

// Bytes of a header text read into memory at most: headers are a few
// hundred bytes; a longer run of bytes before the header's end is not held.
inline constexpr int64_t kMaxHeaderBytes = 65536;

bool IsHeaderBlank(char c);

// The first `length` bytes of the file (at most kMaxHeaderBytes); false when
// they cannot be read.
bool ReadHeaderText(MFile& file, int64_t length, std::string& text);

// The blank-separated words of a header.
std::vector<std::string_view> HeaderWords(std::string_view header);

// Words compared without regard to ASCII case.
bool SameWord(std::string_view a, std::string_view b);

// Of a header of "-KEYWORD value" pairs: the value after the first word that
// is the keyword (any case); found tells whether the keyword is there. The
// next word is the value unless it is itself a keyword (a '-' and a letter)
// and no number ("-nan" is a value): a keyword without a value gives "".
std::string_view KeywordValue(const std::vector<std::string_view>& words, std::string_view keyword, bool& found);

// A number as any program writes it: optional sign, digits with a fraction
// after '.' (and after ',' when decimalComma), an exponent; read without
// regard to the process locale. False unless the whole text is one finite
// number.
bool ParseHeaderNumber(std::string_view text, bool decimalComma, double& value);

// ParseHeaderNumber, and a whole number from low to high.
bool ParseWholeHeaderNumber(std::string_view text, int64_t low, int64_t high, int64_t& value);

}  // namespace Vorpex::detail
