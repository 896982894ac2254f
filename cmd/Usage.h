#pragma once

#include <cstddef>
#include <string>

#include "cmd/CommandLine.h"

// The usage text of the generator: a banner, then by parser state "No
// arguments entered" (ExpectDefaultParameterFile), "Invalid switch"
// (Stopped), the help (Help), nothing (ExpectDestinations) or "Wrong number of
// arguments" (any other state); a stopped parse shows its Problem when it
// has one. Every line ends with a line feed and holds at most 79 characters,
// so that the help fits a terminal of 80 columns.
namespace Vorpex {

inline constexpr size_t kUsageWidth = 80;

// The text being built and the option column of the current block.
struct UsageLayout {
  size_t ColumnWidth = 0;
  // Option text of an entry without a description; it heads the next entry.
  std::wstring Pending;
  std::wstring Text;
};

// Appends one entry: the option text (or, when empty, the pending one) padded
// with blanks or cut to the column width, beside the description in chunks of
// at most kUsageWidth - 1 - ColumnWidth characters. A chunk ends at the last
// blank inside that limit (the blank starts the next chunk), or is cut at the
// limit when there is none; continuation lines have a blank option column. An
// entry with an empty description appends nothing and keeps its option text
// pending.
void WrapUsageLine(UsageLayout& layout, const std::wstring& option,
                   const std::wstring& description);

std::wstring PrintUsage(const CommandLineParser& parser);

}  // namespace Vorpex
