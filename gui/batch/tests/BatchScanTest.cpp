// The batch's scan of a working folder and its platforms, on folders built
// in the test; no generator is started.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "gui/batch/BatchCancel.h"
#include "gui/batch/BatchProcessor.h"
#include "gui/batch/tests/support/BatchTestSupport.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::Utf8ToWString;
using Vorpex::Platform::WStringToUtf8;
using testing::WriteFile;

// On POSIX, string() hands back the path's bytes unchanged, and they are decoded as UTF-8 into the
// wide string that BatchProcessor takes for a folder.
std::wstring Wide(const std::filesystem::path& path) { return Utf8ToWString(path.string()); }

// "name[ stl][ slice][ not-text][ held by OUTPUT...]" per input, in scan
// order; the outputs relative to `folder`.
std::vector<std::string> Describe(const std::vector<BatchInputFile>& inputs,
                                  const std::filesystem::path& folder = {}) {
  std::vector<std::string> lines;
  for (const BatchInputFile& input : inputs) {
    std::string line = WStringToUtf8(input.Name);
    if (input.WriteSupportStl) line += " stl";
    if (input.WriteSliceOutput) line += " slice";
    if (!input.NameIsText) line += " not-text";
    if (!input.HeldBy.empty()) line += " held by";
    // lexically_relative works on the path text alone and never looks at the disk. An absolute
    // output against the default empty folder would come out as an empty path, so a test that
    // expects held outputs has to pass the working folder.
    for (const std::wstring& output : input.HeldBy)
      line += ' ' + std::filesystem::path(WStringToUtf8(output)).lexically_relative(folder).string();
    lines.push_back(line);
  }
  return lines;
}

// googletest builds a new fixture object for each test, so files, settings and recorded calls
// never carry over from one test to the next.
class BatchScan : public ::testing::Test {
 protected:
  // The processor is given pointers to settings_ and requester_, so it must not outlive the
  // fixture. Tests change settings_ before they call this.
  BatchProcessor Processor() { return BatchProcessor(&settings_, Wide(folder_.Path()), nullptr, &requester_); }

  Vorpex::Platform::testing::TempFolder folder_;
  GuiSettingsRecord settings_;
  testing::RecordingRequester requester_;
};

TEST_F(BatchScan, InputsByExtensionThenBytesAndPlatformsOfSubfolders) {
  const auto& w = folder_.Path();
  // Besides plain inputs, the names cover mixed case, two dots, a quote and a tab, a name that
  // already has the s_ prefix, a foreign extension, and files in support, hidden, nested and
  // input-free folders.
  for (const char* name : {"part.stl", "PART.SLI", "a.b.stl", "s_old.stl", "q\"uote.stl", "tab\tname.stl",
                           "notes.txt", "z.cli", "B.slc", "Support/x.stl", ".hidden/x.stl", "P/two.stl", "P/one.STL",
                           "P/Inner/deep.stl", "Q/readme.txt"})
    WriteFile(w / name);
  std::filesystem::create_directories(w / "Empty");
  // A folder whose name ends like an input must show up neither as an input nor, being empty, as a
  // platform.
  std::filesystem::create_directories(w / "dir.stl");
  // Replaces the empty file written in the loop, so that one input has a size other than zero.
  WriteFile(w / "a.b.stl", "12345");

  BatchProcessor batch = Processor();
  std::vector<BatchInputFile> inputs;
  EXPECT_TRUE(batch.ScanFolder(inputs, batch.WorkingFolder(), false));
  // STL files come first, then the slice formats as one group. Within a group the names go by byte
  // value: B.slc, PART.SLI, z.cli is the order of B, P, z, not of the extensions. The prefixed
  // s_old.stl is left out.
  EXPECT_EQ(Describe(inputs), (std::vector<std::string>{"a.b.stl stl", "part.stl stl", "q\"uote.stl stl",
                                                        "tab\tname.stl stl", "B.slc stl slice",
                                                        "PART.SLI stl slice", "z.cli stl slice"}));
  EXPECT_EQ(inputs[0].Size, 5);
  // An empty file is still listed as an input, with size 0.
  EXPECT_EQ(inputs[1].Size, 0);

  std::vector<BatchPlatform> platforms;
  EXPECT_TRUE(batch.ScanPlatforms(platforms, batch.WorkingFolder()));
  // Only P counts. Q, Empty and dir.stl hold no input, while Support and .hidden are passed over
  // although each holds an STL file. P/Inner/deep.stl is not picked up either, neither as an input
  // of P nor as a platform of its own.
  ASSERT_EQ(platforms.size(), 1u);
  EXPECT_EQ(WStringToUtf8(platforms[0].Name), "P");
  EXPECT_EQ(WStringToUtf8(platforms[0].Path), (w / "P").string());
  EXPECT_EQ(Describe(platforms[0].Inputs), (std::vector<std::string>{"one.STL stl", "two.stl stl"}));
  EXPECT_FALSE(platforms[0].Blocked);
}

TEST_F(BatchScan, SupportFolderIsAPlatformOnlyWithoutSupportFolders) {
  WriteFile(folder_.Path() / "Support/x.stl");
  // With support folders switched off, the name Support has no special meaning and the folder is
  // scanned like any other.
  settings_.EnableSupportFolder = false;
  std::vector<BatchPlatform> platforms;
  BatchProcessor batch = Processor();
  batch.ScanPlatforms(platforms, batch.WorkingFolder());
  ASSERT_EQ(platforms.size(), 1u);
  EXPECT_EQ(WStringToUtf8(platforms[0].Name), "Support");
}

TEST_F(BatchScan, NothingWithoutAffixesOrSupportFolder) {
  WriteFile(folder_.Path() / "part.stl");
  // All three settings have to go: a prefix, a postfix or a support folder is what sets an output
  // apart from its input by name or place.
  settings_.Prefix.clear();
  settings_.Postfix.clear();
  settings_.EnableSupportFolder = false;
  std::vector<BatchInputFile> inputs;
  // True together with an empty list: the result tells that nothing was held back, not that
  // something was found.
  EXPECT_TRUE(Processor().ScanFolder(inputs, Wide(folder_.Path()), false));
  EXPECT_TRUE(inputs.empty());
}

TEST_F(BatchScan, NameThatIsNotUtf8IsListedForRefusal) {
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a dot follows it, so the name cannot be
  // decoded. The input must stay in the list, marked as not text, instead of vanishing silently.
  WriteFile(folder_.Path() / "caf\xe9.stl");
  std::vector<BatchInputFile> inputs;
  Processor().ScanFolder(inputs, Wide(folder_.Path()), false);
  EXPECT_EQ(Describe(inputs), (std::vector<std::string>{"caf?.stl stl not-text"}));
}

struct FlagsRow {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* Label;
  OutputFormat Format;
  const char* Name;
  const char* Expected;  // Describe() of the one input
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would print the row as raw bytes.
void PrintTo(const FlagsRow& row, std::ostream* os) { *os << row.Label; }

// WithParamInterface is used because BatchScan already derives from Test; TestWithParam would
// bring in a second Test base.
class BatchScanFlags : public BatchScan, public ::testing::WithParamInterface<FlagsRow> {};

TEST_P(BatchScanFlags, SupportStlAndSliceOutputByFormat) {
  const FlagsRow& row = GetParam();
  WriteFile(folder_.Path() / row.Name);
  settings_.OutputFormat = static_cast<int32_t>(row.Format);
  std::vector<BatchInputFile> inputs;
  Processor().ScanFolder(inputs, Wide(folder_.Path()), false);
  EXPECT_EQ(Describe(inputs), std::vector<std::string>{row.Expected});
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchScanFlags,
    ::testing::Values(FlagsRow{"same_and_stl_slice_input", OutputFormat::SameAsInputAndStl, "PART.SLI",
                               "PART.SLI stl slice"},
                      FlagsRow{"same_slice_input", OutputFormat::SameAsInput, "PART.SLI", "PART.SLI slice"},
                      FlagsRow{"same_and_stl_stl_input", OutputFormat::SameAsInputAndStl, "part.stl", "part.stl stl"},
                      FlagsRow{"same_stl_input", OutputFormat::SameAsInput, "part.stl", "part.stl stl"},
                      FlagsRow{"stl_only", OutputFormat::Stl, "part.cli", "part.cli stl"},
                      FlagsRow{"slc_only", OutputFormat::Slc, "part.stl", "part.stl slice"},
                      FlagsRow{"cli_and_stl", OutputFormat::CliAndStl, "part.sli", "part.sli stl slice"}),
    [](const auto& info) { return std::string(info.param.Label); });

struct HoldRow {
  const char* Label;
  const char* Existing;  // relative to the working folder; empty: none
  const char* Expected;  // Describe() of the input
  // Also fixes the scan's return value, which must be the opposite.
  bool Held;
};

void PrintTo(const HoldRow& row, std::ostream* os) { *os << row.Label; }

class BatchScanHoldBack : public BatchScan, public ::testing::WithParamInterface<HoldRow> {};

TEST_P(BatchScanHoldBack, ExistingOutputsWhenOverwritingIsOff) {
  const HoldRow& row = GetParam();
  settings_.OverWriteExistingFiles = false;
  settings_.OutputFormat = static_cast<int32_t>(OutputFormat::SlcAndStl);
  WriteFile(folder_.Path() / "part.stl");
  // An empty entry would otherwise name the working folder itself as the file to write.
  if (*row.Existing != '\0') WriteFile(folder_.Path() / row.Existing);
  std::vector<BatchInputFile> inputs;
  const bool complete = Processor().ScanFolder(inputs, Wide(folder_.Path()), false);
  EXPECT_EQ(complete, !row.Held);
  EXPECT_EQ(Describe(inputs, folder_.Path()), std::vector<std::string>{row.Expected});
}

// A single existing output, even the run log alone, is enough to hold the input back. Under
// SlcAndStl an existing s_part.cli does not count, since that format is not going to be written,
// and neither does the point file beside the input.
INSTANTIATE_TEST_SUITE_P(
    Table, BatchScanHoldBack,
    ::testing::Values(
        HoldRow{"nothing_exists", "", "part.stl stl slice", false},
        HoldRow{"run_log_alone", "Support/s_part_log.xml", "part.stl stl slice held by Support/s_part_log.xml", true},
        HoldRow{"support_stl", "Support/s_part.stl", "part.stl stl slice held by Support/s_part.stl", true},
        HoldRow{"slice_output", "Support/s_part.slc", "part.stl stl slice held by Support/s_part.slc", true},
        HoldRow{"baseplate_stl", "Support/s_part_baseplate.stl",
                "part.stl stl slice held by Support/s_part_baseplate.stl", true},
        HoldRow{"baseplate_slice_output", "Support/s_part_baseplate.slc",
                "part.stl stl slice held by Support/s_part_baseplate.slc", true},
        HoldRow{"other_format_output", "Support/s_part.cli", "part.stl stl slice", false},
        HoldRow{"point_file", "part.vorpex_pnts", "part.stl stl slice", false}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST_F(BatchScan, PlatformHeldBackByItsOutputs) {
  settings_.OverWriteExistingFiles = false;
  WriteFile(folder_.Path() / "P/a.stl");
  // A platform's run log carries the folder's name, P, not that of its input a.stl, and lies in
  // the support folder inside the platform.
  WriteFile(folder_.Path() / "P/Support/s_P_log.xml");
  WriteFile(folder_.Path() / "R/b.stl");
  std::vector<BatchPlatform> platforms;
  BatchProcessor batch = Processor();
  // One blocked platform makes the whole scan return false, yet the scan goes on and still reports
  // R as free.
  EXPECT_FALSE(batch.ScanPlatforms(platforms, batch.WorkingFolder()));
  // Listed all the same, so that the batch log names it.
  ASSERT_EQ(platforms.size(), 2u);
  EXPECT_EQ(WStringToUtf8(platforms[0].Name), "P");
  EXPECT_TRUE(platforms[0].Blocked);
  EXPECT_EQ(Describe(platforms[0].Inputs, folder_.Path()),
            std::vector<std::string>{"a.stl stl held by P/Support/s_P_log.xml"});
  EXPECT_EQ(WStringToUtf8(platforms[1].Name), "R");
  EXPECT_FALSE(platforms[1].Blocked);
  EXPECT_EQ(Describe(platforms[1].Inputs), std::vector<std::string>{"b.stl stl"});
}

// The question, answered No: nothing is started and nothing written.
struct QuestionRow {
  const char* Label;
  bool Answer;
  bool LogWritten;
};

class BatchQuestion : public BatchScan, public ::testing::WithParamInterface<QuestionRow> {};

TEST_P(BatchQuestion, AskedWhenInputsAreHeldBack) {
  const QuestionRow& row = GetParam();
  settings_.OverWriteExistingFiles = false;
  WriteFile(folder_.Path() / "a.stl");
  WriteFile(folder_.Path() / "Support/s_a_log.xml");
  // A folder apart from the working folder, so that the check at the end sees only what the batch
  // itself left there.
  Vorpex::Platform::testing::TempFolder temp;
  GeneratorLaunchOptions options;
  // The folder "missing" is never created, so no generator can start from this path.
  options.ProgramPath = (temp.Path() / "missing" / "VorpexCMD").string();
  options.TempFolder = temp.Path().string();
  // The answer must be queued before Run(), which asks the question.
  requester_.AnswerQuestions({row.Answer});
  // The cancel flag lives outside the fixture, so it is reset here in case an earlier test in the
  // same process left it set.
  BatchCancelRequested().store(0);
  BatchProcessor(&settings_, Wide(folder_.Path()), nullptr, &requester_, nullptr, options).Run();

  const auto calls = requester_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].Kind, "Question");
  EXPECT_EQ(WStringToUtf8(calls[0].Text),
            "Some or all files will not be processed because it's not allowed to overwrite them\n\n"
            " Continue Operation?");
  EXPECT_EQ(std::filesystem::exists(folder_.Path() / "Vorpex_batch_info.txt"), row.LogWritten);
  if (row.LogWritten) {
    // Nothing ran; the input held back is named with what holds it.
    const std::string heldBack = "\na.stl\n\n\t Not processed: overwriting is off and these outputs exist\n\t\t" +
                                 (folder_.Path() / "Support/s_a_log.xml").string() + "\n\n" + std::string(99, '-') +
                                 "\n\nTotal time: PT";
    // rfind with position 0 can match only at the very start, so this is a starts-with check. The
    // expected text stops at "PT" because the duration after it varies.
    EXPECT_EQ(testing::ReadFile(folder_.Path() / "Vorpex_batch_info.txt").rfind(heldBack, 0), 0u);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].Kind, "Information");
  } else {
    // After No, the question stays the only message.
    EXPECT_EQ(calls.size(), 1u);
  }
  EXPECT_TRUE(testing::FilesStartingWith(temp.Path(), "tsgcf").empty());
}

// The one input, a.stl, is held back in both rows, so even Yes leaves nothing to start; it differs
// from No in the log and the closing message.
INSTANTIATE_TEST_SUITE_P(Table, BatchQuestion,
                         ::testing::Values(QuestionRow{"no_writes_nothing", false, false},
                                           QuestionRow{"yes_runs_the_rest", true, true}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST_F(BatchScan, MissingWorkingFolderIsAnError) {
  BatchProcessor(&settings_, Wide(folder_.Path() / "gone"), nullptr, &requester_).Run();
  const auto calls = requester_.Calls();
  // The error must be the only message: neither a question nor a closing information may follow
  // it.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Kind, "Error");
  EXPECT_EQ(WStringToUtf8(calls[0].Text), "Working folder does not exist!");
}

TEST_F(BatchScan, RelativeWorkingFolderIsTakenFromTheCurrentFolder) {
  const std::filesystem::path current = std::filesystem::current_path();
  std::filesystem::current_path(folder_.Path());
  BatchProcessor batch(&settings_, L"sub/", nullptr, &requester_);
  // The current folder belongs to the whole process, so it is put back at once. Doing so before
  // WorkingFolder() is read also proves that the constructor resolved the relative path. "sub"
  // does not exist on disk, and its trailing slash is dropped.
  std::filesystem::current_path(current);
  EXPECT_EQ(WStringToUtf8(batch.WorkingFolder()), (folder_.Path() / "sub").string());
}

}  // namespace
}  // namespace VorpexGUI
