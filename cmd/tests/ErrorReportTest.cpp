// Errors without a run log: kept by the program's logger and printed.

#include "cmd/ErrorReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tests/support/SetUpTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using testing::Lines;

TEST(ProgramLogger, KeepsTheErrorsItDoesNotRecord) {
  ProgramLogger logger;
  logger.AddError(L"File does not exist", L"/jobs/part.stl");
  logger.AddError(L"No input selected");
  logger.AddErrorSubInfo(L"a later sub-line");
  logger.AddWarning(L"warnings are not errors", L"x");
  EXPECT_TRUE(logger.Errors.empty());
  EXPECT_EQ(Lines(logger.UnrecordedErrors()),
            (std::vector<std::wstring>{L"File does not exist | /jobs/part.stl",
                                       L"No input selected | a later sub-line"}));
}

TEST(ProgramLogger, WithALogFileTheRecordHasThem) {
  Platform::testing::TempFolder folder;
  ProgramLogger logger([](uint32_t) {});
  logger.AttachLogFile(folder.WideFile("run.xml"));
  logger.AddError(L"File does not exist", L"/jobs/part.stl");
  EXPECT_TRUE(logger.UnrecordedErrors().empty());
  EXPECT_EQ(Lines(logger.Errors), std::vector<std::wstring>{L"File does not exist | /jobs/part.stl"});
}

TEST(ErrorReport, OneLinePerErrorAndIndentedSubLines) {
  const std::vector<LogMessage> errors{
      {L"File does not exist or is not valid", {L"/jobs/missing.vorpex_par"}},
      {L" ---\n| banner |\n ---\n\nInvalid switch\n", {L"VorpexCMD [/?] [-?] [/h] [-h]  to show help"}},
      {L"No input selected", {}},
      {L"Failed to write file", {L"/jobs/\u00E9t\u00E9/parts.slc.zip", std::wstring(1, wchar_t(0xD800))}},
  };
  EXPECT_EQ(FormatErrorReport(errors),
            "VorpexCMD: error: File does not exist or is not valid\n"
            "  /jobs/missing.vorpex_par\n"
            "VorpexCMD: error: Invalid switch\n"
            "  VorpexCMD [/?] [-?] [/h] [-h]  to show help\n"
            "VorpexCMD: error: No input selected\n"
            "VorpexCMD: error: Failed to write file\n"
            "  /jobs/\xC3\xA9t\xC3\xA9/parts.slc.zip\n"
            "  ?\n");
  EXPECT_EQ(FormatErrorReport({}), "");
}

}  // namespace
}  // namespace Vorpex
