/*
 * Checks how a ParameterEditorLogInfo record becomes an XML log file, byte for byte, and what a
 * save does when the file cannot be written. The file tests fill a record, hand it to a
 * ParameterEditorLoggerInfoFile and read the target in a temporary folder back. SaveOnce makes a
 * single attempt, while Save may repeat it and waits through a function passed to the constructor,
 * so the tests can count the waits and change the folder between attempts without sleeping. Failed
 * saves over an existing log must leave its old content in place.
 */
#include "gui/editor/EditorLog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "documents/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace VorpexGUI {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;

using Vorpex::Platform::testing::TempFolder;

std::wstring Wide(const std::filesystem::path& path) { return VyrSAX::Utf8ToWString(path.string()); }

// FF FE and the text as UTF-16LE (the texts here are in the BMP).
std::string Utf16File(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  // The low byte goes first, so '<' (0x3C) becomes 3C 00. Only the low 16 bits of a character are
  // written, so one above U+FFFF would be cut and needs a surrogate pair here.
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

// Ends inside the still open Version element; the text that follows it must supply both version
// fields and the closing tag.
const std::wstring kHead = L"<?xml version=\"1.0\" encoding=\"UTF-16\" ?><VorpexParameterEditorLogInfo><Version>";
const std::wstring kComments =
    L"<!--ValidationInfo = 0, the parameter file path does not exist or is not a valid Vorpex parameter file-->"
    L"<!--ValidationInfo = 1, the version of the parameter file is older than the one used in Vorpex-->"
    L"<!--ValidationInfo = 2, the version of the parameter file equals the one used in Vorpex-->"
    L"<!--ValidationInfo = 3, the version of the parameter file is newer than the one used in Vorpex-->";

// The expected text is spelled out in full, independent of the shared pieces above. It pins that
// numbers are followed by a blank ("0 ", "-1 ") and strings are not, that an empty path still gets
// its element, and that empty lists leave no element behind.
TEST(EditorLog, FreshRecordGoldenBytes) {
  TempFolder folder;
  const std::filesystem::path path = folder.Path() / "log.xml";
  ParameterEditorLogInfo info;
  ASSERT_TRUE(ParameterEditorLoggerInfoFile(info).SaveOnce(Wide(path)));
  const std::wstring expected =
      L"<?xml version=\"1.0\" encoding=\"UTF-16\" ?><VorpexParameterEditorLogInfo><Version>"
      L"<LogFileVersion>0 </LogFileVersion><ApplicationVersion>X.X.X.X</ApplicationVersion></Version>"
      L"<Feedback><!--ParameterFilePath contains the file path whereto VorpexGUI saved the parameters-->"
      L"<ParameterFilePath></ParameterFilePath>"
      L"<!--ValidationInfo = 0, the parameter file path does not exist or is not a valid Vorpex parameter file-->"
      L"<!--ValidationInfo = 1, the version of the parameter file is older than the one used in Vorpex-->"
      L"<!--ValidationInfo = 2, the version of the parameter file equals the one used in Vorpex-->"
      L"<!--ValidationInfo = 3, the version of the parameter file is newer than the one used in Vorpex-->"
      L"<ValidationInfo>-1 </ValidationInfo></Feedback></VorpexParameterEditorLogInfo>";
  EXPECT_EQ(ReadFileBytes(path), Utf16File(expected));
}

TEST(EditorLog, FilledRecordsWriteTheirListsOnlyWhenNotEmpty) {
  struct Row {
    const char* name;
    Vorpex::MessageList warnings, errors;
    std::wstring lists;  // what follows </Feedback> before the root's end
  };
  // The first warning holds all five characters that XML has entities for, plus a line break and a
  // tab, which pass through unchanged. The degree sign must appear as a plain UTF-16 character.
  // With both lists filled, the warnings come before the errors.
  const Row rows[] = {
      {"none", {}, {}, L""},
      {"warnings only",
       {L"Grid parameters:\n\t'Edge width' <too> large & \"odd\"", L"second"},
       {},
       L"<Warnings><Warning>Grid parameters:\n\t&apos;Edge width&apos; &lt;too&gt; large &amp; &quot;odd&quot;"
       L"</Warning><Warning>second</Warning></Warnings>"},
      {"errors only", {}, {L"e\u00B0"}, L"<Errors><Error>e\u00B0</Error></Errors>"},
      {"both", {L"w"}, {L"e1", L"e2"},
       L"<Warnings><Warning>w</Warning></Warnings><Errors><Error>e1</Error><Error>e2</Error></Errors>"},
  };
  TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParameterEditorLogInfo info;
    info.ApplicationVersion = L"7.3.0.176";
    info.ParameterFilePath = L"/data/a&b.vorpex_par";
    info.ValidationInfo = 2;
    info.Warnings = row.warnings;
    info.Errors = row.errors;
    // All rows save over the same target. The "errors only" file is shorter than the one before
    // it, so bytes left over from the longer file would show in the comparison.
    const std::filesystem::path path = folder.Path() / "log.xml";
    ASSERT_TRUE(ParameterEditorLoggerInfoFile(info).SaveOnce(Wide(path)));
    const std::wstring expected =
        kHead + L"<LogFileVersion>0 </LogFileVersion>" +
        L"<ApplicationVersion>7.3.0.176</ApplicationVersion></Version>" +
        L"<Feedback><!--ParameterFilePath contains the file path whereto VorpexGUI saved the parameters-->" +
        L"<ParameterFilePath>/data/a&amp;b.vorpex_par</ParameterFilePath>" + kComments +
        L"<ValidationInfo>2 </ValidationInfo></Feedback>" + row.lists + L"</VorpexParameterEditorLogInfo>";
    EXPECT_EQ(ReadFileBytes(path), Utf16File(expected));
  }
}

TEST(EditorLog, ResetRestoresTheInitialRecord) {
  // Every field first gets a value other than its initial one, so a field that Reset forgets is
  // noticed.
  ParameterEditorLogInfo info;
  info.LogFileVersion = 3;
  info.ApplicationVersion = L"7.3.0.176";
  info.ParameterFilePath = L"/a";
  info.ValidationInfo = 2;
  info.Warnings = {L"w"};
  info.Errors = {L"e"};
  info.Reset();
  EXPECT_EQ(info.LogFileVersion, 0u);
  EXPECT_EQ(info.ApplicationVersion, L"X.X.X.X");
  EXPECT_EQ(info.ParameterFilePath, L"");
  EXPECT_EQ(info.ValidationInfo, -1);
  EXPECT_TRUE(info.Warnings.empty());
  EXPECT_TRUE(info.Errors.empty());
}

// The retry rule over the first attempt's causes: which succeed, how often
// it waits, whether the target appears.
TEST(EditorLog, SaveRetriesWhileTheFolderCannotBeWritten) {
  TempFolder folder;
  const std::filesystem::path missingFolder = folder.Path() / "later";
  const std::filesystem::path target = missingFolder / "log.xml";
  ParameterEditorLogInfo info;

  std::vector<int> sleeps;
  ParameterEditorLoggerInfoFile never(info, [&](int ms) { sleeps.push_back(ms); });
  EXPECT_FALSE(never.Save(Wide(target)));
  // Waits lie between attempts only: six attempts give five waits of 1000 ms, with none after the
  // last failure.
  EXPECT_EQ(sleeps, std::vector<int>(5, 1000));  // six attempts
  EXPECT_FALSE(std::filesystem::exists(target));

  sleeps.clear();
  // The folder appears during the second wait, so attempts one and two fail and the third
  // succeeds, which leaves exactly two recorded waits.
  ParameterEditorLoggerInfoFile appears(info, [&](int ms) {
    sleeps.push_back(ms);
    if (sleeps.size() == 2) std::filesystem::create_directory(missingFolder);
  });
  EXPECT_TRUE(appears.Save(Wide(target)));
  EXPECT_EQ(sleeps, std::vector<int>(2, 1000));
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST(EditorLog, HopelessSavesFailAtOnceAndKeepThePreviousFile) {
  TempFolder folder;
  const std::filesystem::path target = folder.Path() / "log.xml";
  std::ofstream(target, std::ios::binary) << "previous";
  struct Row {
    const char* name;
    std::wstring path;
    std::wstring warning;
  };
  // Waiting cannot cure these causes: there is no path, U+0007 is not allowed in XML 1.0, and a
  // lone surrogate is not valid UTF-16. The blank after each hex escape ends it; a hex digit there
  // would be read as part of the escape.
  const Row rows[] = {
      {"empty path", L"", L"fine"},
      {"control character", Wide(target), std::wstring(L"bell \x07 here")},
      {"unpaired surrogate", Wide(target), std::wstring(L"half \xD800 pair")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParameterEditorLogInfo info;
    info.Warnings = {row.warning};
    int sleeps = 0;
    ParameterEditorLoggerInfoFile file(info, [&](int) { ++sleeps; });
    EXPECT_FALSE(file.Save(row.path));
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(ReadFileBytes(target), "previous");
  }
}

// A write that fails after the file was opened (here: the file size limit)
// is a failure, and the previous log stays whole.
TEST(EditorLog, WriteErrorAfterOpeningIsReportedAndLosesNothing) {
  TempFolder folder;
  const std::filesystem::path target = folder.Path() / "log.xml";
  std::ofstream(target, std::ios::binary) << "previous";
  ParameterEditorLogInfo info;

  struct sigaction ignore {}, previousAction {};
  // By default SIGXFSZ ends the process. Once it is ignored, a write beyond the limit fails with
  // an error that the code under test can report.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previousAction), 0);
  rlimit previousLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
  rlimit small = previousLimit;
  // Only the soft limit drops, since an unprivileged process could not raise a lowered hard limit
  // again. The record takes well over 200 bytes in UTF-16, so opening works and the writing fails
  // part way.
  small.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit holds for the whole process, so the result is kept and checked only after the limit
  // and then the signal action are restored. In that order no write can meet the small limit while
  // the default action is back.
  const bool saved = ParameterEditorLoggerInfoFile(info).SaveOnce(Wide(target));
  setrlimit(RLIMIT_FSIZE, &previousLimit);
  sigaction(SIGXFSZ, &previousAction, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFileBytes(target), "previous");
  // One entry means the target alone: the failed save leaves no partial or temporary file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace VorpexGUI
