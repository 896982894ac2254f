/*
 * Pins how a result code and the state of a finished run become the text a user reads. Two
 * value-parameterised tables feed rows of expected wording to ResultCodeError: one walks the codes
 * with fixed detail texts, the other holds code 8 and varies the write error and the kept-file
 * flag. A last plain test covers RecordRunFailure, which puts the same message into a log that
 * already has an entry. Comparisons are exact, so a change of wording or of line order has to be
 * made in these tables too.
 */
#include "job/ResultCodes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace Vorpex {
namespace {

struct CodeRow {
  int32_t Code;
  std::wstring Description;
  // The lines expected under the description, in order; empty means the code must give none.
  std::vector<std::wstring> SubInfo;
};

// GoogleTest finds this by argument-dependent lookup and names the code when a row fails, instead
// of dumping the struct's bytes.
void PrintTo(const CodeRow& row, std::ostream* out) { *out << "code " << row.Code; }

class CodeTable : public ::testing::TestWithParam<CodeRow> {};

// A run whose five detail texts all differ, so that each code shows which one it takes.
TEST_P(CodeTable, GivesTheDescriptionAndSubLine) {
  MGenerationRun run;
  run.InputFileText = L"C:/in/part.stl";
  run.PointFileText = L"part.sg_pnts";
  run.PartText = L"C:/in/wide.cli";
  run.TrimmedPartText = L"C:/in/trimmed.slc";
  run.OutputFileText = L"C:/out/support.slc";
  const CodeRow& row = GetParam();
  // The description is reached by two routes, directly and inside the error, and both must agree
  // with the row.
  EXPECT_EQ(ResultCodeDescription(row.Code), row.Description);
  const LogMessage error = ResultCodeError(row.Code, run);
  EXPECT_EQ(error.Description, row.Description);
  EXPECT_EQ(error.SubInfo, row.SubInfo);
}

// Codes 5 and 6 take the input file, 8 the output, 15 the point file, 16 and 17 the part, 20 the
// trimmed part; 10 to 14 with a sub-line carry fixed advice. The row for 8 expects the path alone
// because the test sets neither OutputError nor PreviousOutputKept. Values from 21 up and below 0
// must fall back to the text of code 19.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeTable,
    ::testing::Values(
        CodeRow{0, L"Operation successful or no error detected", {}},
        CodeRow{1, L"Operation uninitialized", {}}, CodeRow{2, L"The input is empty", {}},
        CodeRow{3, L"The input has inconsistent layer thicknesses (or inconsistent resolution)", {}},
        CodeRow{4, L"Inconsistent layer thicknesses (or inconsistent resolution) between inputs", {}},
        CodeRow{5, L"Invalid or corrupt input file", {L"C:/in/part.stl"}},
        CodeRow{6, L"Non manifold input", {L"C:/in/part.stl"}}, CodeRow{7, L"No output selected", {}},
        CodeRow{8, L"Failed to write file", {L"C:/out/support.slc"}},
        CodeRow{9, L"There is not enough space between the part and the machine platform", {}},
        CodeRow{10,
                L"The output format does not support negative values (sli, cli)",
                {L"Shift your input (further) into the positive region or use another slice format like slc"}},
        CodeRow{11,
                L"The sli layer thickness is invalid",
                {L"A greatest common divisor between the layer thickness and the internal unit need to exist when "
                 L"using sli output format"}},
        CodeRow{12, L"Format overflow (sli, cli)", {L"Lower the resolution or use another slice format like slc"}},
        CodeRow{13,
                L"Excessive grid margin to part",
                {L"Lower 'Margin to part' or increase 'Diamond angle' or 'Diamond width'"}},
        CodeRow{14, L"Parameters incorrect and/or uninitialized", {L"Check the parameter file"}},
        CodeRow{15, L"Invalid or corrupt input point file (*.sg_pnts)", {L"part.sg_pnts"}},
        CodeRow{16, L"The part exceeds the build envelope's bounds", {L"C:/in/wide.cli"}},
        CodeRow{17, L"Not enough room to properly support the part", {L"C:/in/wide.cli"}},
        CodeRow{18, L"Operation aborted by user", {}}, CodeRow{19, L"Unknown error", {}},
        CodeRow{20,
                L"The entire support from a part is trimmed away by its no support volume",
                {L"C:/in/trimmed.slc"}},
        CodeRow{21, L"Unknown error", {}}, CodeRow{22, L"Unknown error", {}}, CodeRow{-1, L"Unknown error", {}},
        CodeRow{INT32_MIN, L"Unknown error", {}}, CodeRow{INT32_MAX, L"Unknown error", {}}),
    [](const auto& info) {
      const int32_t code = info.param.Code;
      // A test name may not hold a minus sign. Widening before negating matters for INT32_MIN,
      // whose positive value does not fit in 32 bits: it becomes minus_2147483648.
      return code < 0 ? "minus_" + std::to_string(-int64_t{code}) : std::to_string(code);
    });

// An output that could not be written or put in place: the path, why (the
// errno's text, the same in every locale), and whether the file at the
// path is still the previous one.
struct WriteFailureRow {
  // Becomes the test name's suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* Name;
  // An errno value; 0 means no reason is known, and no reason line is expected.
  int Error;
  bool PreviousKept;
  std::vector<std::wstring> SubInfo;
};
void PrintTo(const WriteFailureRow& row, std::ostream* out) { *out << row.Name; }

class WriteFailure : public ::testing::TestWithParam<WriteFailureRow> {};

TEST_P(WriteFailure, SaysWhyAndWhetherThePreviousFileStays) {
  const WriteFailureRow& row = GetParam();
  MGenerationRun run;
  run.OutputFileText = L"/out/a.stl";
  run.OutputError = row.Error;
  run.PreviousOutputKept = row.PreviousKept;
  const LogMessage error = ResultCodeError(8, run);
  EXPECT_EQ(error.Description, L"Failed to write file");
  EXPECT_EQ(error.SubInfo, row.SubInfo);
}

// The sub-lines keep one order: path, reason, then the note on the kept file. The reasons are
// worded as glibc words them, so another C library may spell EXDEV differently.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteFailure,
    ::testing::Values(WriteFailureRow{"NoReasonKnown", 0, false, {L"/out/a.stl"}},
                      WriteFailureRow{"DiskFull", ENOSPC, false, {L"/out/a.stl", L"No space left on device"}},
                      WriteFailureRow{"OtherFileSystem", EXDEV, true,
                                      {L"/out/a.stl", L"Invalid cross-device link", L"The previous file was kept"}},
                      WriteFailureRow{"PermissionWithThePreviousFileKept", EACCES, true,
                                      {L"/out/a.stl", L"Permission denied", L"The previous file was kept"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ResultCodes, FailureAppendsOneErrorAfterTheOnesBeforeIt) {
  MGenerationRun run;
  run.OutputFileText = L"/out/a.stl";
  VyrVorpexLoggerInfo log;
  log.Errors.push_back(LogMessage{L"set-up error", {}});
  RecordRunFailure(log, 8, run);
  // Stops the test here on a wrong count, since the next checks index both entries.
  ASSERT_EQ(log.Errors.size(), 2u);
  EXPECT_EQ(log.Errors[0].Description, L"set-up error");
  // The extra parentheses keep the macro from splitting the braced initialiser at its commas.
  EXPECT_EQ(log.Errors[1], (LogMessage{L"Failed to write file", {L"/out/a.stl"}}));
  EXPECT_EQ(log.Status.OperationInfo, L"Operation failed");
  EXPECT_TRUE(log.Status.Finished);
}

}  // namespace
}  // namespace Vorpex
