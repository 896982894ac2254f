/*
 * Keeps the errors and warnings that reach the logger's "not recorded" hooks and formats such
 * lists as plain text. The hooks all go through Keep, which adds to one of two lists under a
 * shared lock; the getters return copies, so formatting works on its own data without the lock.
 * Both formatters pass message text through Printable before adding it.
 */
#include "cmd/ErrorReport.h"

#include <algorithm>
#include <cstdint>

#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

// Walks back from the end, one line per turn: "usage\nbad switch\n\n" skips two empty lines and
// gives "bad switch". A line of blanks counts as not empty; text with line feeds only gives an
// empty result.
std::wstring LastNonEmptyLine(const std::wstring& text) {
  size_t end = text.size();
  while (end > 0) {
    const size_t start = text.rfind(L'\n', end - 1);
    const size_t from = start == std::wstring::npos ? 0 : start + 1;
    if (end > from) return text.substr(from, end - from);
    if (start == std::wstring::npos) break;
    end = start;
  }
  return {};
}

// Characters with no UTF-8 form (and zeros, which would end the text) as
// "?"; a byte of a file name that is no part of UTF-8 (kept as 0xDC00 +
// byte, platform/TextConversion.h) as "\xNN", so the report stays UTF-8
// text and still names the file's bytes.
std::string Printable(const std::wstring& text) {
  std::wstring shown;
  for (const wchar_t c : text) {
    const auto code = static_cast<uint32_t>(c);
    // Must come before the surrogate test below, whose range includes these codes. 0xDCE9 stands
    // for the byte 0xE9 and is shown as "\xe9".
    if (code >= 0xDC80 && code <= 0xDCFF) {
      constexpr wchar_t kDigits[] = L"0123456789abcdef";
      shown += {L'\\', L'x', kDigits[(code >> 4) & 0xF], kDigits[code & 0xF]};
    } else if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      shown += L'?';
    } else {
      shown += c;
    }
  }
  return Platform::WStringToUtf8(shown);
}

}  // namespace

std::vector<LogMessage> ProgramLogger::UnrecordedErrors() const {
  // The copy is complete before the lock is released, so other threads may go on adding messages.
  std::lock_guard lock(lock_);
  return unrecordedErrors_;
}

std::vector<LogMessage> ProgramLogger::UnrecordedWarnings() const {
  std::lock_guard lock(lock_);
  return unrecordedWarnings_;
}

void ProgramLogger::Keep(std::vector<LogMessage>& list, const std::wstring& text, bool subLine) {
  std::lock_guard lock(lock_);
  if (!subLine) {
    list.push_back(LogMessage{text, {}});
  } else if (!list.empty()) {
    // A sub-line belongs to the newest message of its own list; with no message there, it is
    // dropped.
    list.back().SubInfo.push_back(text);
  }
}

void ProgramLogger::OnErrorNotRecorded(const std::wstring& text) { Keep(unrecordedErrors_, text, false); }
void ProgramLogger::OnErrorSubInfoNotRecorded(const std::wstring& text) { Keep(unrecordedErrors_, text, true); }
void ProgramLogger::OnWarningNotRecorded(const std::wstring& text) { Keep(unrecordedWarnings_, text, false); }
void ProgramLogger::OnWarningSubInfoNotRecorded(const std::wstring& text) { Keep(unrecordedWarnings_, text, true); }

std::string FormatWarningReport(const std::vector<LogMessage>& warnings) {
  std::string text;
  for (const LogMessage& warning : warnings) {
    const std::wstring& description = warning.Description;
    bool first = true;
    // "<=" lets an empty description through once, so its heading line is still written.
    for (size_t start = 0; start <= description.size();) {
      // Without a further line feed, find gives npos and min turns it into the size; start then
      // passes the size and ends the loop.
      const size_t end = std::min(description.find(L'\n', start), description.size());
      std::wstring line = description.substr(start, end - start);
      start = end + 1;
      if (first) {
        text += "VorpexCMD: warning: " + Printable(line) + "\n";
        first = false;
        continue;
      }
      // On a line of blanks and tabs alone the search gives npos, so the whole line is erased and
      // then skipped.
      line.erase(0, line.find_first_not_of(L" \t"));
      if (!line.empty()) text += "  " + Printable(line) + "\n";
    }
    for (const std::wstring& line : warning.SubInfo) text += "  " + Printable(line) + "\n";
  }
  return text;
}

std::string FormatErrorReport(const std::vector<LogMessage>& errors) {
  std::string text;
  for (const LogMessage& error : errors) {
    // Only the description is cut down to one line; the sub-lines are all written.
    text += "VorpexCMD: error: " + Printable(LastNonEmptyLine(error.Description)) + "\n";
    for (const std::wstring& line : error.SubInfo) text += "  " + Printable(line) + "\n";
  }
  return text;
}

}  // namespace Vorpex
