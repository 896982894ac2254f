#include "cmd/ErrorReport.h"

#include <cstdint>

#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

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

// Characters with no UTF-8 form (and zeros, which would end the text) as "?".
std::string Printable(std::wstring text) {
  for (wchar_t& c : text) {
    const auto code = static_cast<uint32_t>(c);
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) c = L'?';
  }
  return Platform::WStringToUtf8(text);
}

std::string FormatReport(const char* kind, const std::vector<LogMessage>& messages) {
  std::string text;
  for (const LogMessage& message : messages) {
    text += std::string("VorpexCMD: ") + kind + ": " + Printable(LastNonEmptyLine(message.Description)) + "\n";
    for (const std::wstring& line : message.SubInfo) text += "  " + Printable(line) + "\n";
  }
  return text;
}

}  // namespace

std::vector<LogMessage> ProgramLogger::UnrecordedErrors() const {
  std::lock_guard lock(lock_);
  return unrecorded_;
}

void ProgramLogger::OnErrorNotRecorded(const std::wstring& text) {
  std::lock_guard lock(lock_);
  unrecorded_.push_back(LogMessage{text, {}});
}

void ProgramLogger::OnErrorSubInfoNotRecorded(const std::wstring& text) {
  std::lock_guard lock(lock_);
  if (!unrecorded_.empty()) unrecorded_.back().SubInfo.push_back(text);
}

std::string FormatErrorReport(const std::vector<LogMessage>& errors) { return FormatReport("error", errors); }

std::string FormatWarningReport(const std::vector<LogMessage>& warnings) {
  return FormatReport("warning", warnings);
}

}  // namespace Vorpex
