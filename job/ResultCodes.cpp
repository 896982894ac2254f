/*
 * Turns a run's numeric result code into the texts of a log entry and appends errors and warnings
 * to the log record. A constant table gives a code its description, an optional fixed hint and an
 * optional member pointer that selects a detail text in the run record. RecordRunFailure builds
 * its entry through ResultCodeError, and RecordKeptOutputs goes through RecordRunWarning. No
 * function here takes a lock or writes the log out; both are left to the caller.
 */
#include "job/ResultCodes.h"

#include "platform/FileReplacement.h"

namespace Vorpex {

namespace {

struct CodeText {
  int32_t Code;
  const wchar_t* Description;
  const wchar_t* Hint;  // a fixed sub-line, or null
  std::wstring MGenerationRun::*Detail;  // the run's detail text as sub-line, or null
};

// Rows are searched by their Code, not indexed by it, since the numbers have gaps: 19 and 21 have
// no row, so Find gives null for them and the unknown text is used.
constexpr CodeText kCodes[] = {
    {0, L"Operation successful or no error detected", nullptr, nullptr},
    {1, L"Operation uninitialized", nullptr, nullptr},
    {2, L"The input is empty", nullptr, nullptr},
    {3, L"The input has inconsistent layer thicknesses (or inconsistent resolution)", nullptr, nullptr},
    {4, L"Inconsistent layer thicknesses (or inconsistent resolution) between inputs", nullptr, nullptr},
    {5, L"Invalid or corrupt input file", nullptr, &MGenerationRun::InputFileText},
    {6, L"Non manifold input", nullptr, &MGenerationRun::InputFileText},
    {7, L"No output selected", nullptr, nullptr},
    {8, L"Failed to write file", nullptr, &MGenerationRun::OutputFileText},
    {9, L"There is not enough space between the part and the machine platform", nullptr, nullptr},
    {10, L"The output format does not support negative values (sli, cli)",
     L"Shift your input (further) into the positive region or use another slice format like slc", nullptr},
    {11, L"The sli layer thickness is invalid",
     L"A greatest common divisor between the layer thickness and the internal unit need to exist when using sli "
     L"output format",
     nullptr},
    {12, L"Format overflow (sli, cli)", L"Lower the resolution or use another slice format like slc", nullptr},
    {13, L"Excessive grid margin to part",
     L"Lower 'Margin to part' or increase 'Diamond angle' or 'Diamond width'", nullptr},
    {14, L"Parameters incorrect and/or uninitialized", L"Check the parameter file", nullptr},
    {15, L"Invalid or corrupt input point file (*.sg_pnts)", nullptr, &MGenerationRun::PointFileText},
    {16, L"The part exceeds the build envelope's bounds", nullptr, &MGenerationRun::PartText},
    {17, L"Not enough room to properly support the part", nullptr, &MGenerationRun::PartText},
    {18, L"Operation aborted by user", nullptr, nullptr},
    {20, L"The entire support from a part is trimmed away by its no support volume", nullptr,
     &MGenerationRun::TrimmedPartText},
};

constexpr const wchar_t* kUnknownError = L"Unknown error";

const CodeText* Find(int32_t code) {
  for (const CodeText& c : kCodes) {
    if (c.Code == code) return &c;
  }
  return nullptr;
}

}  // namespace

const wchar_t* ResultCodeDescription(int32_t code) {
  const CodeText* c = Find(code);
  return c != nullptr ? c->Description : kUnknownError;
}

LogMessage ResultCodeError(int32_t code, const MGenerationRun& run) {
  LogMessage error;
  const CodeText* c = Find(code);
  // The place and description belong to one code. When another code has since been stored without
  // them, the two numbers differ and the stale texts stay out of the entry.
  const bool placed = code == run.FailurePlaceCode;
  error.Description = placed && !run.FailureDescription.empty() ? run.FailureDescription.c_str()
                      : c != nullptr                            ? c->Description
                                                                : kUnknownError;
  if (c != nullptr && c->Hint != nullptr) error.SubInfo.emplace_back(c->Hint);
  if (c != nullptr && c->Detail != nullptr) error.SubInfo.push_back(run.*(c->Detail));
  // An errno of 0 means the reason is unknown, so no reason line is added.
  if (code == ResultWriteFailed && run.OutputError != 0) error.SubInfo.push_back(Platform::ErrorText(run.OutputError));
  if (code == ResultWriteFailed && run.PreviousOutputKept) error.SubInfo.emplace_back(L"The previous file was kept");
  if (placed && !run.FailurePlaceText.empty()) {
    for (size_t start = 0;;) {
      const size_t end = run.FailurePlaceText.find(L'\n', start);
      // For "a\nb" the first round takes 1 character, "a", and restarts at 2. The second finds no
      // line feed, and npos minus start is still larger than what is left, so substr is cut at the
      // end and gives "b".
      error.SubInfo.push_back(run.FailurePlaceText.substr(start, end - start));
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
  }
  return error;
}

void RecordRunWarning(VyrVorpexLoggerInfo& log, std::wstring text, std::vector<std::wstring> subLines) {
  log.Warnings.push_back(LogMessage{std::move(text), std::move(subLines)});
}

void RecordKeptOutputs(VyrVorpexLoggerInfo& log, const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : paths) {
    // One warning per path, so an empty list leaves the warnings, and with them the verdict,
    // unchanged.
    RecordRunWarning(log, L"Previous output kept: the run failed before replacing it", {path});
  }
}

void RecordRunFailure(VyrVorpexLoggerInfo& log, int32_t code, const MGenerationRun& run) {
  log.Errors.push_back(ResultCodeError(code, run));
  log.Status.OperationInfo = kOperationFailed;
  log.Status.Finished = true;
}

}  // namespace Vorpex
