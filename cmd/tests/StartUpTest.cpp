// Start-up bookkeeping: the open-file limit, the configuration file and
// history places, the run log a command line asks for, the build counter and
// telemetry switch in the settings store, and the run log error of a
// command line that cannot be run.

#include "cmd/StartUp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tests/support/SetUpTestSupport.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/UserDataFolder.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

namespace fs = std::filesystem;
using Platform::RegistryHive;
using Platform::RegistryKey;
using Platform::RegistryResult;
using testing::JobFolder;

// One case of the limit calculation: Soft and Hard are the limits passed in, and Expected is the
// soft limit that must come out when 2048 files are wanted.
struct OpenFileRow {
  const char* Name;
  rlim_t Soft, Hard, Expected;
};
void PrintTo(const OpenFileRow& row, std::ostream* os) { *os << row.Name; }

class OpenFileLimits : public ::testing::TestWithParam<OpenFileRow> {};

TEST_P(OpenFileLimits, RaisedWithinTheHardLimit) {
  const OpenFileRow& row = GetParam();
  // The limits are passed as arguments, so the rows leave this process's own limit alone. With
  // 2048 wanted, 1024 of 4096 becomes 2048, 1024 of 1500 stops at the hard limit 1500, and 4096 of
  // 8192 stays as it is, because a higher soft limit is not lowered.
  EXPECT_EQ(RaisedOpenFileLimit(row.Soft, row.Hard, 2048), row.Expected);
}

// RLIM_INFINITY stands for "no limit" on either side: as the hard limit it does not cap the 2048,
// and as the soft limit it is kept rather than brought down to 2048.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenFileLimits,
    ::testing::Values(OpenFileRow{"Raised", 1024, 4096, 2048}, OpenFileRow{"HardBelowWanted", 1024, 1500, 1500},
                      OpenFileRow{"AlreadyHigher", 4096, 8192, 4096},
                      OpenFileRow{"NoHardLimit", 256, RLIM_INFINITY, 2048},
                      OpenFileRow{"NoSoftLimit", RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY}),
    [](const ::testing::TestParamInfo<OpenFileRow>& info) { return info.param.Name; });

TEST(OpenFileLimits, ThisProcessGetsAtLeastTheWantedOrTheHardLimit) {
  // This call changes the real limit of the test process, and the test does not put it back, so
  // tests that run later in the same process inherit it.
  ASSERT_TRUE(RaiseOpenFileLimit());
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // A finite hard limit under 2048 is the most the soft limit can reach. Otherwise the check is
  // "at least", since the process may have started with a soft limit above 2048.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) {
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  } else {
    EXPECT_GE(limit.rlim_cur, 2048u);
  }
}

TEST(ConfigurationFile, LiesBesideTheProgram) {
  EXPECT_EQ(ConfigurationFilePath(fs::path("/opt/vorpex/bin/VorpexCMD")), L"/opt/vorpex/bin/config.xml");
  // An empty program path must give an empty result, not a bare "config.xml", which would be
  // looked up in the working folder.
  EXPECT_EQ(ConfigurationFilePath(fs::path()), L"");
  // Any folder name, in any locale: one in UTF-8, one in Latin-1 bytes.
  EXPECT_EQ(ConfigurationFilePath(fs::path("/opt/v\xC3\xB3rpex/VorpexCMD")), L"/opt/v\u00F3rpex/config.xml");
  // The lone byte F3 is not valid UTF-8, so the wide path is turned back into a file system path
  // before it is compared: what counts is that the original bytes survive the round trip.
  EXPECT_EQ(Platform::ToFileSystemPath(ConfigurationFilePath(fs::path("/opt/v\xF3rpex/VorpexCMD"))),
            fs::path("/opt/v\xF3rpex/config.xml"));
  const std::wstring running = ConfigurationFilePath();
  ASSERT_FALSE(running.empty());
  EXPECT_EQ(running.front(), L'/');  // never relative to the working folder
  EXPECT_EQ(fs::path(running).filename(), "config.xml");
}

// The program's own file, as the kernel names the running program when it
// was not started through the dynamic loader (a process test covers that).
TEST(ProgramFile, IsTheRunningProgram) {
  EXPECT_EQ(ProgramFile(), fs::read_symlink("/proc/self/exe"));
  // This compares the whole path of the call without arguments, folder included, where the test
  // above checks just that it is absolute and ends in the right name.
  EXPECT_EQ(ConfigurationFilePath(), Platform::FromFileSystemPath(fs::read_symlink("/proc/self/exe").parent_path() /
                                                                  "config.xml"));
}

// One command line and the log choice it must lead to. Paths are written with "@" because the rows
// are built before the test folder exists; the test body expands them.
struct RunLogRow {
  const char* Name;
  std::vector<std::string> Args;  // "@": the test folder
  RunLogChoice::Kind Result;
  const char* Path;  // expected, "@" expanded; "" for none
  const wchar_t* Reason = L"";  // NotWritable: why
};
void PrintTo(const RunLogRow& row, std::ostream* os) { *os << row.Name; }

class RunLogs : public ::testing::TestWithParam<RunLogRow> {};

TEST_P(RunLogs, ChosenAndChecked) {
  const RunLogRow& row = GetParam();
  JobFolder folder;
  // Both obstacles are there for every row: a plain file that cannot serve as a folder, and a
  // folder that cannot be written as a log file.
  folder.Write("blocker", "a file where a folder would be");
  fs::create_directory(fs::path(folder.Path()) / "afolder");
  const CommandLineParser parser = folder.Parse(row.Args);

  const RunLogChoice choice = ChooseRunLog(parser.Settings);
  EXPECT_EQ(choice.Result, row.Result);
  EXPECT_EQ(choice.Path, folder.WideExpand(row.Path));
  EXPECT_EQ(choice.Reason, row.Reason);
  // Choosing a log must leave no file at its path, even though the choice reports that the path
  // can be written.
  if (choice.Result == RunLogChoice::Usable) {
    EXPECT_FALSE(fs::exists(folder.Expand(row.Path)));  // not created
  }
}

// A bare "-l" takes the first input, drops its extension and adds "_log.xml": "@/part.stl" gives
// "@/part_log.xml", whatever the output or a further "-a" input is called. The two NotWritable
// rows expect the system's own error texts as the reason.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunLogs,
    ::testing::Values(
        RunLogRow{"NotRequested", {"@/p.vorpex_par", "@/part.stl", "@/out.stl"}, RunLogChoice::None, ""},
        RunLogRow{"Given", {"@/p.vorpex_par", "@/part.stl", "-l:@/run.xml"}, RunLogChoice::Usable, "@/run.xml"},
        RunLogRow{"GivenInNewFolders", {"-l:@/logs/today/run.xml"}, RunLogChoice::Usable, "@/logs/today/run.xml"},
        RunLogRow{"NamedAfterTheFirstInput",
                  {"@/p.vorpex_par", "@/part.stl", "@/out.stl", "-a", "@/other.stl", "-l"},
                  RunLogChoice::Usable,
                  "@/part_log.xml"},
        RunLogRow{"InputWithoutExtension", {"@/p.vorpex_par", "@/part", "-l"}, RunLogChoice::Usable,
                  "@/part_log.xml"},
        RunLogRow{"DotOnlyInAFolderName", {"@/p.vorpex_par", "@/afolder/part", "-l"}, RunLogChoice::Usable,
                  "@/afolder/part_log.xml"},
        RunLogRow{"NoInputToNameItAfter", {"-l"}, RunLogChoice::NoName, ""},
        RunLogRow{"FolderBlockedByAFile", {"-l:@/blocker/run.xml"}, RunLogChoice::NotWritable,
                  "@/blocker/run.xml", L"Not a directory"},
        RunLogRow{"AFolderAtThePath", {"-l:@/afolder"}, RunLogChoice::NotWritable, "@/afolder", L"Is a directory"}),
    [](const ::testing::TestParamInfo<RunLogRow>& info) { return info.param.Name; });

// The log is replaced through a working file beside it, named "." + its
// name + 12 bytes. A log whose name fills the file system's limit is there
// and writable, but that working file cannot be made: for every user, root
// too.
TEST(RunLogs, ALogWithoutRoomForItsWorkingFileIsNotUsable) {
  JobFolder folder;
  // The name built below is exactly as long as a 255-byte limit allows. With another limit the
  // test would check something else, so it stops here.
  ASSERT_EQ(pathconf(folder.Path().c_str(), _PC_NAME_MAX), 255)
      << "the test folder's file system takes names of another length";
  // 251 letters and the 4 bytes of ".xml" make 255. The working file's name would need 1 + 255 +
  // 12 = 268 bytes, which is over the limit.
  const std::string name = std::string(255 - 4, 'l') + ".xml";
  folder.Write(name, "old log");
  const RunLogChoice choice = ChooseRunLog(folder.Parse({"-l:@/" + name}).Settings);
  EXPECT_EQ(choice.Result, RunLogChoice::NotWritable);
  EXPECT_EQ(choice.Path, folder.WideExpand("@/" + name));
}

// Another user's log in a sticky folder (as /tmp) cannot be replaced, and
// the refusal says why. The check runs in a child that drops to a user
// other than the log's owner.
TEST(RunLogs, AnotherUsersLogInAStickyFolderIsRefusedWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  constexpr uid_t kOwner = 65534;
  constexpr uid_t kChecker = 65533;
  // This process's temporary folder is private: other users reach /tmp.
  const Platform::testing::TempFolder shared("/tmp");
  // The leading 1 is the sticky bit, and 777 lets every user create files in the folder. chmod
  // sets the mode exactly, unaffected by the umask.
  ASSERT_EQ(::chmod(shared.Path().c_str(), 01777), 0);
  const fs::path log = shared.Path() / "alog.xml";
  std::ofstream(log) << "the owner's log";
  ASSERT_EQ(::chown(log.c_str(), kOwner, kOwner), 0);
  // Every user may write to the log itself, so a refusal cannot come from the file's permissions;
  // what is left is the folder's rule about who may replace the file.
  ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  int messages[2];
  // A failed expectation in the child would not reach the parent's test result, so the child sends
  // its finding through this pipe and the parent does the checking.
  ASSERT_EQ(::pipe(messages), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(messages[0]);
    // The group goes first: once the user is no longer root, the process may not change its group.
    // The child leaves through _exit so that it does not run the exit handlers it inherited from
    // the test program. Status 3 means the user could not be changed, 4 that the message was not
    // sent whole.
    if (::setgid(kChecker) != 0 || ::setuid(kChecker) != 0) ::_exit(3);
    CommandLineSettings settings;
    settings.LogRequested = true;
    settings.LogPath = Platform::FromFileSystemPath(log);
    const RunLogChoice choice = ChooseRunLog(settings);
    // The kind of result is put in front of the reason, so one string comparison in the parent
    // covers both.
    const std::string text = (choice.Result == RunLogChoice::NotWritable ? "refused: " : "not refused: ") +
                             Platform::WStringToUtf8(choice.Reason);
    const bool sent = ::write(messages[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 4);
  }
  ::close(messages[1]);
  std::string received;
  char buffer[1024];
  // read returns 0 only when no write end is open any more. The parent has closed its own above
  // and the child's goes with its exit; with either left open, this loop would wait forever.
  for (ssize_t n = 0; (n = ::read(messages[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(messages[0]);
  int status = 0;
  // Waiting comes after reading, so the child cannot be stuck on a full pipe while the parent
  // waits for it. The status then tells a normal exit from death by a signal.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(received,
            "refused: Another user owns the file, and the sticky folder lets only its owner replace it");
}

// The program's key with the given values before the run; nullopt: missing.
struct RegistryRow {
  // Counter is what the call returns and Stored is what the store holds afterwards. TelemetryState
  // is 1 for on, 0 for off and -1 for a value that is missing or neither 0 nor 1.
  const char* Name;
  std::optional<uint32_t> BuildInfo;
  std::optional<uint32_t> Telemetry;
  uint32_t Counter;
  uint32_t Stored;
  int32_t TelemetryState;
};
void PrintTo(const RegistryRow& row, std::ostream* os) { *os << row.Name; }

class BuildCounter : public ::testing::TestWithParam<RegistryRow> {};

TEST_P(BuildCounter, CountedAndTelemetryRead) {
  const RegistryRow& row = GetParam();
  // This has to exist before the key is created, so that the key lands in the temporary store; the
  // check of the key's file at the end of the test confirms that it did.
  Platform::testing::TempRegistry registry;
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kProgramRegistryKey);
  ASSERT_TRUE(key);
  if (row.BuildInfo) {
    ASSERT_EQ(key->WriteDword(L"Build Info", *row.BuildInfo), RegistryResult::Ok);
  }
  if (row.Telemetry) {
    ASSERT_EQ(key->WriteDword(L"EnableTelemetry", *row.Telemetry), RegistryResult::Ok);
  }

  const RegistryStart start = CountBuildInRegistry();
  // The returned counter is the value from before this run, while the store moves on by one: 41 is
  // returned and 42 is stored. A missing value counts as 0.
  EXPECT_EQ(start.BuildCounter, row.Counter);
  EXPECT_EQ(start.TelemetryState, row.TelemetryState);
  uint32_t stored = 0;
  ASSERT_EQ(key->ReadDword(L"Build Info", stored), RegistryResult::Ok);
  EXPECT_EQ(stored, row.Stored);
  uint32_t telemetry = 0;
  // Reading the switch must not create it: afterwards it can be read only in rows that wrote it
  // beforehand.
  EXPECT_EQ(key->ReadDword(L"EnableTelemetry", telemetry) == RegistryResult::Ok, row.Telemetry.has_value());
  EXPECT_EQ(key->File(), registry.UserRoot() / "Veltrane" / "Vorpex.conf");
}

// The counter is an unsigned 32-bit number, so 4294967295 is returned as it is and the next value
// stored is 0, not an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuildCounter,
    ::testing::Values(RegistryRow{"FirstRun", std::nullopt, std::nullopt, 0, 1, -1},
                      RegistryRow{"Counted", 41u, 0u, 41, 42, 0},
                      RegistryRow{"TelemetryOn", 7u, 1u, 7, 8, 1},
                      RegistryRow{"TelemetryInvalid", 7u, 2u, 7, 8, -1},
                      RegistryRow{"CounterWraps", 4294967295u, 0u, 4294967295u, 0, 0}),
    [](const ::testing::TestParamInfo<RegistryRow>& info) { return info.param.Name; });

TEST(BuildCounter, AKeyThatCannotBeOpenedCountsNothing) {
  Platform::testing::TempFolder folder;
  // A plain file at the user root stops any folder from being made beneath it, for root as well,
  // which a folder without write permission would not do.
  std::ofstream(folder.Path() / "user") << "a file where the settings folder would be";
  Platform::ScopedRegistryRoots roots(folder.Path() / "machine", folder.Path() / "user");
  const RegistryStart start = CountBuildInRegistry();
  EXPECT_EQ(start.BuildCounter, 0u);
  // A store that cannot be opened gives 0, unlike an opened store without the value, which gives
  // -1 in the FirstRun row.
  EXPECT_EQ(start.TelemetryState, 0);
}

// One switch of telemetry: Before is the stored value, or nullopt for none, and After is the value
// that must be there once the switch is made.
struct SwitchRow {
  const char* Name;
  bool OptIn;
  std::optional<uint32_t> Before;
  uint32_t After;
};
void PrintTo(const SwitchRow& row, std::ostream* os) { *os << row.Name; }

class TelemetrySwitches : public ::testing::TestWithParam<SwitchRow> {};

TEST_P(TelemetrySwitches, ValueWritten) {
  const SwitchRow& row = GetParam();
  Platform::testing::TempRegistry registry;
  const auto key = RegistryKey::Create(RegistryHive::CurrentUser, kProgramRegistryKey);
  ASSERT_TRUE(key);
  if (row.Before) {
    ASSERT_EQ(key->WriteDword(L"EnableTelemetry", *row.Before), RegistryResult::Ok);
  }
  // Success is expected also where the store already holds the wanted value, as in InWhenOn.
  EXPECT_TRUE(row.OptIn ? SetTelemetryOptIn(nullptr) : SetTelemetryOptOut(nullptr));
  // 99 is a value no row expects, so a read that left the variable untouched would not pass for a
  // stored 0 or 1.
  uint32_t value = 99;
  ASSERT_EQ(key->ReadDword(L"EnableTelemetry", value), RegistryResult::Ok);
  EXPECT_EQ(value, row.After);
  uint32_t build = 0;
  EXPECT_EQ(key->ReadDword(L"Build Info", build), RegistryResult::NotFound);  // a switch is no run
}

INSTANTIATE_TEST_SUITE_P(Rows, TelemetrySwitches,
                         ::testing::Values(SwitchRow{"InWhenMissing", true, std::nullopt, 1},
                                           SwitchRow{"InWhenOff", true, 0u, 1}, SwitchRow{"InWhenOn", true, 1u, 1},
                                           SwitchRow{"OutWhenMissing", false, std::nullopt, 0},
                                           SwitchRow{"OutWhenOn", false, 1u, 0},
                                           SwitchRow{"OutWhenInvalid", false, 5u, 0}),
                         [](const ::testing::TestParamInfo<SwitchRow>& info) { return info.param.Name; });

TEST(TelemetrySwitches, FailWhenTheStoreCannotBeWritten) {
  Platform::testing::TempFolder folder;
  // The same obstacle as in the build counter's test, but here the failure must be reported to the
  // caller, for both switches.
  std::ofstream(folder.Path() / "user") << "a file where the settings folder would be";
  Platform::ScopedRegistryRoots roots(folder.Path() / "machine", folder.Path() / "user");
  EXPECT_FALSE(SetTelemetryOptIn(nullptr));
  EXPECT_FALSE(SetTelemetryOptOut(nullptr));
}

TEST(HistoryPath, PrivateFoldersInTheUserDataFolder) {
  Platform::testing::TempFolder folder;
  Platform::ScopedUserDataFolder data(folder.Path() / "share");
  const std::wstring path = PrepareHistoryPath(L"7.3.0.176");
  const fs::path expected = folder.Path() / "share" / "Veltrane" / "Vorpex7.3.0.176" / "log.vhl";
  EXPECT_EQ(fs::path(path), expected);
  struct stat info {};
  ASSERT_EQ(stat(expected.parent_path().c_str(), &info), 0);
  // The mask leaves out the file type bits. Of the folders on the path, the check covers the
  // innermost, the one that holds the archive.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(expected));  // the archive is the history writer's
  EXPECT_EQ(PrepareHistoryPath(L"7.3.0.176"), path);  // folders already there
}

// A user data folder whose name is not ASCII, or not even UTF-8.
TEST(HistoryPath, InAnyDataFolder) {
  Platform::testing::TempFolder folder;
  // The first name is valid UTF-8; in the second, the byte E1 followed by "r" is not. The results
  // are compared as file system paths, so the bytes have to match.
  for (const char* name : {"sh\xC3\xA1re", "sh\xE1re"}) {
    Platform::ScopedUserDataFolder data(folder.Path() / name);
    const fs::path expected = folder.Path() / name / "Veltrane" / "Vorpex7.3.0.176" / "log.vhl";
    EXPECT_EQ(Platform::ToFileSystemPath(PrepareHistoryPath(L"7.3.0.176")), expected) << name;
    EXPECT_TRUE(fs::is_directory(expected.parent_path())) << name;
  }
}

TEST(HistoryPath, EmptyWhenTheFoldersCannotBeMade) {
  Platform::testing::TempFolder folder;
  std::ofstream(folder.Path() / "share") << "a file where the data folder would be";
  Platform::ScopedUserDataFolder data(folder.Path() / "share");
  // An empty path is how the caller learns that there is no place for the history.
  EXPECT_EQ(PrepareHistoryPath(L"7.3.0.176"), L"");
}

TEST(CommandLineErrors, RecordedWithoutALogFile) {
  CommandLineParser parser;
  // The state is set by hand, with no command line parsed, so the recorded text has to follow from
  // the state alone.
  parser.State = ParseState::Stopped;
  VyrVorpexLoggerInfo record;
  AddCommandLineError(record, parser);
  ASSERT_EQ(record.Errors.size(), 1u);
  const std::wstring& text = record.Errors[0].Description;
  EXPECT_NE(text.find(L"| Vorpex, Advanced Support Generation. |"), std::wstring::npos);
  // The reason must be the last line, after the banner. The text is long, so a failure prints its
  // size.
  EXPECT_TRUE(text.ends_with(L"\nInvalid switch\n")) << text.size();
  EXPECT_EQ(record.Errors[0].SubInfo, std::vector<std::wstring>{L"VorpexCMD -h (or --help) shows the help"});
  EXPECT_TRUE(record.Status.Finished);

  // The text lists exactly the characters refused, and the sub-line names
  // the first file name that holds one.
  parser.State = ParseState::BadFileNames;
  parser.Settings.DefaultParameterFile = L"/jobs/def.vorpex_par";
  InputSequence refused;
  // This path holds ":" and "?", which are accepted, so the input is passed over. Both outputs
  // hold a double quote, and the sub-line names just the first of them.
  refused.InputPath = L"/jobs/run:1/in?.stl";
  refused.Outputs = {L"/out/a\"b.stl", L"/out/c\".stl"};
  parser.Settings.InputSequences.push_back(refused);
  // A fresh record keeps the count below to this call's error; the first record already holds one.
  VyrVorpexLoggerInfo names;
  AddCommandLineError(names, parser);
  ASSERT_EQ(names.Errors.size(), 1u);
  EXPECT_EQ(names.Errors[0].Description, L"Filenames cannot contain the following character: \"");
  // This ties the constant to the message above: a change to the refused characters has to show up
  // in both.
  EXPECT_EQ(std::wstring(kRefusedFileNameCharacters), L"\"");
  EXPECT_EQ(names.Errors[0].SubInfo, std::vector<std::wstring>{L"/out/a\"b.stl"});
}

}  // namespace
}  // namespace Vorpex
