// Warnings and errors without a run log kept by the program's logger, and
// both as the program prints them.

#include "cmd/ErrorReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/tests/support/SetUpTestSupport.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using testing::Lines;

// Without an attached log file the messages bypass Errors and Warnings, the lists of the record,
// and are held in the separate unrecorded lists, so that they can still be reported.
TEST(ProgramLogger, KeepsTheErrorsItDoesNotRecord) {
  ProgramLogger logger;
  logger.AddError(L"File does not exist", L"/jobs/part.stl");
  logger.AddError(L"No input selected");
  // Names no error: the sub-line joins the one added last, so "No input selected" gets it and the
  // first error keeps only its path.
  logger.AddErrorSubInfo(L"a later sub-line");
  logger.AddWarning(L"warnings are not errors", L"x");
  EXPECT_TRUE(logger.Errors.empty());
  // Lines joins a description and its sub-lines with " | ", so one string checks both the text and
  // which error owns the sub-line.
  EXPECT_EQ(Lines(logger.UnrecordedErrors()),
            (std::vector<std::wstring>{L"File does not exist | /jobs/part.stl",
                                       L"No input selected | a later sub-line"}));
  EXPECT_TRUE(logger.Warnings.empty());
  EXPECT_EQ(Lines(logger.UnrecordedWarnings()), std::vector<std::wstring>{L"warnings are not errors | x"});
}

// The reverse case: once a file is attached, each message is in the record only, and the
// unrecorded lists stay empty.
TEST(ProgramLogger, WithALogFileTheRecordHasThem) {
  Platform::testing::TempFolder folder;
  ProgramLogger logger([](uint32_t) {});
  // Attached before the first message, as the lists a message goes to depend on it.
  logger.AttachLogFile(folder.WideFile("run.xml"));
  logger.AddError(L"File does not exist", L"/jobs/part.stl");
  logger.AddWarning(L"Old zone", L"/jobs/zone.slc");
  EXPECT_TRUE(logger.UnrecordedErrors().empty());
  EXPECT_TRUE(logger.UnrecordedWarnings().empty());
  EXPECT_EQ(Lines(logger.Errors), std::vector<std::wstring>{L"File does not exist | /jobs/part.stl"});
  EXPECT_EQ(Lines(logger.Warnings), std::vector<std::wstring>{L"Old zone | /jobs/zone.slc"});
}

// A warning keeps every line of its description: the first after the
// prefix, the others indented like its sub-lines.
TEST(ErrorReport, WarningsWithEveryLineOfTheirDescription) {
  // The tab after the line break must not reach the output: the second line is indented by two
  // blanks instead, like a sub-line.
  const std::vector<LogMessage> warnings{
      {L"Connection parameters / Top:\n\tPreferably, 'Horizontal connection height' is greater", {}},
      {L"Part is too close", {L"Reduce it", L"Input file: /jobs/\u00E9.stl"}},
  };
  EXPECT_EQ(FormatWarningReport(warnings),
            "VorpexCMD: warning: Connection parameters / Top:\n"
            "  Preferably, 'Horizontal connection height' is greater\n"
            "VorpexCMD: warning: Part is too close\n"
            "  Reduce it\n"
            "  Input file: /jobs/\xC3\xA9.stl\n");
  // No warnings give an empty text, without even a prefix.
  EXPECT_EQ(FormatWarningReport({}), "");
}

// Unlike a warning, an error with a description of several lines is cut to one: the banner and the
// blank lines go, and "Invalid switch" stays.
TEST(ErrorReport, OneLinePerErrorAndIndentedSubLines) {
  // The wide characters cover three cases: U+00E9 becomes the UTF-8 bytes C3 A9; the lone
  // surrogate D800 has no UTF-8 form and becomes "?"; DCFE and DC80 carry a raw byte in their low
  // eight bits, printed as the visible text \xfe and \x80.
  const std::vector<LogMessage> errors{
      {L"File does not exist or is not valid", {L"/jobs/missing.vorpex_par"}},
      {L" ---\n| banner |\n ---\n\nInvalid switch\n", {L"VorpexCMD [/?] [-?] [/h] [-h]  to show help"}},
      {L"No input selected", {}},
      {L"Failed to write file", {L"/jobs/\u00E9t\u00E9/parts.slc.zip", std::wstring(1, wchar_t(0xD800))}},
      // "m\xfe.stl" from the command line: its byte FE is no part of UTF-8.
      {L"File does not exist", {L"m" + std::wstring(1, wchar_t(0xDCFE)) + L".stl", std::wstring(1, wchar_t(0xDC80))}},
  };
  EXPECT_EQ(FormatErrorReport(errors),
            "VorpexCMD: error: File does not exist or is not valid\n"
            "  /jobs/missing.vorpex_par\n"
            "VorpexCMD: error: Invalid switch\n"
            "  VorpexCMD [/?] [-?] [/h] [-h]  to show help\n"
            "VorpexCMD: error: No input selected\n"
            "VorpexCMD: error: Failed to write file\n"
            "  /jobs/\xC3\xA9t\xC3\xA9/parts.slc.zip\n"
            "  ?\n"
            "VorpexCMD: error: File does not exist\n"
            "  m\\xfe.stl\n"
            "  \\x80\n");
  EXPECT_EQ(FormatErrorReport({}), "");
}

}  // namespace
}  // namespace Vorpex
