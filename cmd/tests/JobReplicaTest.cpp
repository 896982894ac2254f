/*
 * Checks how a job is recorded into an encrypted archive and replayed from it, and how the
 * configuration file that asks for either is read. Recording stores copies of the job's files
 * under fixed names, plus a command file that refers to them by relative paths. Replaying extracts
 * them into a folder, where reading that command file gives back the same job with its paths
 * inside the folder. The archive's CRC, kept beside the extracted files, decides whether a later
 * replay extracts again. The fixture redirects the registry as well, because the archive's
 * password can come from the settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/JobReplica.h"
#include "cmd/UnusedRequests.h"
#include "cmd/Usage.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::WriteFileBytes;

namespace fs = std::filesystem;

// The password that opens a replica's entries as long as the settings name none. Entries have to
// be extracted with it here, while their names can be listed without it.
constexpr char kReplicaPassword[] = "Qm4TrW9eLp2VhX7cKd3NbZ6sJf8GyU5a";

// The names are sorted, so that expectations do not depend on the order in which the entries were
// stored. An archive that does not open gives an empty list instead of an exception.
std::vector<std::string> EntryNames(const fs::path& archive) {
  VyrSAX::MZipArchive zip;
  std::vector<std::string> names;
  if (!zip.OpenRead(archive.wstring().c_str()) || !zip.LoadEntryList()) return names;
  for (const VyrSAX::MZipEntryInfo& info : *zip.GetEntryList()) names.push_back(info.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// Extracts one entry over the scratch file and reads that back. An empty result stands for an
// archive that does not open as well as for an empty entry, and a password that does not fit
// surfaces as an exception.
std::string Entry(const fs::path& archive, const char* name, const fs::path& scratch) {
  VyrSAX::MZipArchive zip;
  if (!zip.OpenRead(archive.wstring().c_str())) return {};
  zip.ExtractEntry(name, scratch.wstring().c_str(), kReplicaPassword);
  return ReadFileBytes(scratch);
}

// Everything below a folder, relative and sorted; empty when it is missing.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Construction and increment both report through ec instead of throwing: for a missing folder
  // the constructor sets it and the body is never entered.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One document and what must be left in the configuration after it is read. Loaded is compared
// with both the return value and the configuration's own flag.
struct ConfigRow {
  const char* Name;
  const char* Text;
  bool Loaded;
  const wchar_t* Output;
  const wchar_t* Input;
  const wchar_t* Extraction;
  double Temp3;
};

class ConfigurationFile : public ::testing::TestWithParam<ConfigRow> {};

// A refused element ends the reading but not the load: what came before it is kept and what
// follows is ignored. A document that fails to load keeps nothing, not even the values read before
// the failure.
TEST_P(ConfigurationFile, KeepsWhatCameBeforeTheFirstRefusedElement) {
  const ConfigRow& row = GetParam();
  Platform::testing::TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder.File("config.xml"), row.Text));
  DevConfiguration configuration;
  // A value from before the load. The rows that expect an empty output folder, failed loads
  // included, show that loading starts by clearing it.
  configuration.JobReplicaOutputFolderPath = L"left over";
  EXPECT_EQ(LoadConfigurationFile(folder.WideFile("config.xml"), configuration), row.Loaded);
  EXPECT_EQ(configuration.Loaded, row.Loaded);
  EXPECT_EQ(configuration.JobReplicaOutputFolderPath, row.Output);
  EXPECT_EQ(configuration.JobReplicaInputFilePath, row.Input);
  EXPECT_EQ(configuration.JobReplicaExtractionFolder, row.Extraction);
  EXPECT_EQ(configuration.TempParameter[3], row.Temp3);
}

// These macros build documents by joining adjacent string literals, so their arguments must be
// literals too. REPLAY counts only inside INTERNAL: at the top level it is itself the refused
// element.
#define DOC(body) "<?xml version=\"1.0\"?><VorpexConfigurationfile>" body "</VorpexConfigurationfile>"
#define OUT "<JobReplicaOutputFolderPath>/rec</JobReplicaOutputFolderPath>"
#define INTERNAL(body) "<Internal>" body "</Internal>"
#define REPLAY "<JobReplicaInputFilePath>/a.vjr</JobReplicaInputFilePath>" \
               "<JobReplicaExtractionFolder>/x</JobReplicaExtractionFolder>"

// In OtherElementBetween, the output folder read before "Other" stays while the replay paths after
// it are lost, and the load still succeeds. TempParameterWithoutNumber fails the whole load, so
// even "/rec" is gone. SlotTenRefused sits between the two: the slot is refused and REPLAY after
// it ignored, yet the document counts as loaded.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigurationFile,
    ::testing::Values(
        ConfigRow{"Everything", DOC(OUT INTERNAL(REPLAY "<TempParameter3>2.5</TempParameter3>")), true,
                  L"/rec", L"/a.vjr", L"/x", 2.5},
        ConfigRow{"OtherElementBetween", DOC(OUT "<Other>1</Other>" INTERNAL(REPLAY)), true, L"/rec", L"",
                  L"", 0},
        ConfigRow{"ReplayElementsAtTheTop", DOC(REPLAY OUT), true, L"", L"", L"", 0},
        ConfigRow{"SlotTenRefused", DOC(INTERNAL("<TempParameter10>1</TempParameter10>" REPLAY)), true, L"",
                  L"", L"", 0},
        ConfigRow{"TempParameterWithoutNumber",
                  DOC(OUT INTERNAL(REPLAY "<TempParameter>1</TempParameter>")), false, L"", L"", L"", 0},
        ConfigRow{"TempParameterWithLetters", DOC(OUT INTERNAL("<TempParameterX>1</TempParameterX>")), false,
                  L"", L"", L"", 0},
        ConfigRow{"OtherDocumentElement", "<Config>" OUT "</Config>", true, L"", L"", L"", 0},
        ConfigRow{"Malformed", DOC(OUT INTERNAL(REPLAY)) "<", false, L"", L"", L"", 0},
        ConfigRow{"Empty", "", false, L"", L"", L"", 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ConfigurationFileMissing, GivesNothing) {
  DevConfiguration configuration;
  EXPECT_FALSE(LoadConfigurationFile(L"/nonexistent/config.xml", configuration));
  EXPECT_FALSE(configuration.Loaded);
}

// An empty file and a missing one both give 0, so the value alone does not tell them apart.
TEST(ReplicaArchiveCrc32, IsTheStandardCrc) {
  Platform::testing::TempFolder folder;
  ASSERT_TRUE(WriteFileBytes(folder.File("check"), "123456789"));
  ASSERT_TRUE(WriteFileBytes(folder.File("empty"), ""));
  EXPECT_EQ(ReplicaArchiveCrc32(folder.WideFile("check")), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(ReplicaArchiveCrc32(folder.WideFile("empty")), 0u);
  EXPECT_EQ(ReplicaArchiveCrc32(folder.WideFile("missing")), 0u);
}

// Both slashes count as separators, whatever the platform. Two dots matter only as a whole
// component: "a..b" passes, "a\..\x" does not. The last row holds the byte 0xFF, which occurs in
// no valid UTF-8 text.
TEST(IsSafeEntryName, RefusesNamesThatLeaveTheFolder) {
  const struct {
    const char* Name;
    bool Safe;
  } rows[] = {{"cmd_line.txt", true}, {"sub/input.stl", true},  {"a..b", true},   {"./x", true},
              {"sub/", true},         {"../x", false},          {"/etc/x", false}, {"..\\x", false},
              {"a/../../x", false},   {"a\\..\\x", false},      {"\\x", false},    {"..", false},
              {"", false},            {"bad\xFF", false}};
  for (const auto& row : rows) EXPECT_EQ(IsSafeEntryName(row.Name), row.Safe) << row.Name;
}

// Gives each test a folder for the archive and its extraction, redirected registry roots and a job
// folder with a parameter file, an input and a log.
class JobReplicaTest : public ::testing::Test {
 protected:
  JobReplicaTest() {
    // The record folder has to exist beforehand, since writing a replica does not create its
    // parent folder. The extraction folder is left for the replay to make.
    fs::create_directories(folder_.Path() / "record");
    jobs_.ParameterFile("def.vorpex_par", 3);
    jobs_.Write("part.stl");
    jobs_.Write("run_log.xml", "log text");
  }
  fs::path Archive() const { return folder_.Path() / "record" / "JobReplica.vjr"; }
  fs::path Extraction() const { return folder_.Path() / "replay"; }

  // The last argument is the run's log, which is stored as log.xml whether or not the command line
  // names a log file with -l:.
  bool Record(const std::vector<std::string>& args) {
    const CommandLineParser parser = jobs_.Parse(args);
    return WriteJobReplica(parser, Archive().wstring(), jobs_.WideExpand("@/run_log.xml"));
  }
  // Replays the recorded archive into the extraction folder, reading the
  // replica's command file as the program does.
  bool Replay(CommandLineParser& parser, LogMessage& refusal) {
    DevConfiguration configuration;
    configuration.Loaded = true;
    // Set only so that the check after an accepted replay can see that the replay emptied it.
    configuration.JobReplicaOutputFolderPath = L"/recorded";
    configuration.JobReplicaInputFilePath = Archive().wstring();
    configuration.JobReplicaExtractionFolder = Extraction().wstring();
    const bool accepted = ReplayJobReplica(configuration, parser, refusal);
    if (accepted) {
      EXPECT_TRUE(configuration.JobReplicaOutputFolderPath.empty());
      ReadCommandFiles(parser);
    }
    return accepted;
  }

  Platform::testing::TempFolder folder_;
  // Built from folder_ and therefore declared after it: members are initialised in declaration
  // order and destroyed in reverse.
  Platform::ScopedRegistryRoots roots_{folder_.Path() / "machine", folder_.Path() / "user"};
  testing::JobFolder jobs_;
};

TEST_F(JobReplicaTest, RecordStoresTheFilesAndACommandFileThatPointsIntoTheArchive) {
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/part.stl", "@/out.stl", "-l:@/run_log.xml", "-mc:2"}));
  EXPECT_EQ(EntryNames(Archive()), (std::vector<std::string>{"cmd_line.txt", "default_params.vorpex_par",
                                                              "input.stl", "log.xml", "log_file.xml"}));
  // Paths are quoted and each ends its line with CR LF, while the plain switch -mc:2 is followed
  // by a space. The output is named although no such file was there to store. The leading "./"
  // lets the replay resolve each path against its extraction folder.
  EXPECT_EQ(Entry(Archive(), "cmd_line.txt", folder_.File("scratch")),
            "\"./default_params.vorpex_par\"\r\n\"./input.stl\"\r\n\"./output.stl\"\r\n"
            "\"-l:./log_file.xml\"\r\n-mc:2 ");
  EXPECT_EQ(Entry(Archive(), "input.stl", folder_.File("scratch")), ReadFileBytes(jobs_.Expand("@/part.stl")));
  EXPECT_EQ(Entry(Archive(), "log.xml", folder_.File("scratch")), "log text");
  VyrSAX::MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(Archive().wstring().c_str()));
  VyrSAX::MZipEntryInfo info;
  // Bit 0 of a ZIP entry's flags marks it as encrypted. The loop ends when the index passes the
  // last entry.
  for (size_t i = 0; zip.GetEntryInfoByIndex(i, info); ++i) EXPECT_EQ(info.Flags & 1, 1) << info.Name;
}

TEST_F(JobReplicaTest, ReplayExtractsOnceUntilTheArchiveChanges) {
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/part.stl", "@/out.stl"}));
  CommandLineParser parser;
  LogMessage refusal;
  ASSERT_TRUE(Replay(parser, refusal));
  EXPECT_EQ(FilesBelow(Extraction()),
            (std::vector<std::string>{"cmd_line.txt", "crc", "default_params.vorpex_par", "input.stl", "log.xml"}));
  // The crc file holds the archive's CRC as decimal text, and the next replay compares the archive
  // with it.
  EXPECT_EQ(ReadFileBytes(Extraction() / "crc"), std::to_string(ReplicaArchiveCrc32(Archive().wstring())));
  ASSERT_EQ(parser.State, ParseState::ExpectDestinations);
  ASSERT_EQ(parser.Settings.InputSequences.size(), 1u);
  EXPECT_EQ(parser.Settings.InputSequences[0].InputPath, (Extraction() / "input.stl").wstring());
  EXPECT_EQ(parser.Settings.InputSequences[0].Outputs.at(0), (Extraction() / "output.stl").wstring());
  EXPECT_EQ(parser.Settings.DefaultParameterFile, (Extraction() / "default_params.vorpex_par").wstring());

  // Unchanged: nothing is extracted again.
  fs::remove(Extraction() / "input.stl");
  CommandLineParser again;
  ASSERT_TRUE(Replay(again, refusal));
  EXPECT_FALSE(fs::exists(Extraction() / "input.stl"));

  // One byte of the first local header's time changed: everything comes again.
  std::string bytes = ReadFileBytes(Archive());
  // A local header starts with a 4-byte signature and 2 bytes each for version, flags and method,
  // so byte 10 is the first of the time. Flipping one bit always changes the CRC, and the entry's
  // data stays as it was.
  bytes[10] = static_cast<char>(bytes[10] ^ 0x01);
  ASSERT_TRUE(WriteFileBytes(Archive(), bytes));
  CommandLineParser third;
  ASSERT_TRUE(Replay(third, refusal));
  EXPECT_TRUE(fs::exists(Extraction() / "input.stl"));
  EXPECT_EQ(ReadFileBytes(Extraction() / "crc"), std::to_string(ReplicaArchiveCrc32(Archive().wstring())));
}

TEST_F(JobReplicaTest, EntryNamesOutsideTheFolderRefuseTheArchiveBeforeAnythingIsWritten) {
  for (const char* bad : {"../x", "/etc/x", "..\\x"}) {
    SCOPED_TRACE(bad);
    // Without this, a folder left by an earlier name would hide whether this one wrote anything.
    fs::remove_all(Extraction());
    VyrSAX::MZipArchive zip;
    ASSERT_TRUE(zip.OpenWrite(Archive().wstring().c_str()));
    const std::wstring file = jobs_.WideExpand("@/part.stl");
    // A harmless entry comes first, so a replay that checked each name only as it extracted would
    // already have written this one.
    ASSERT_TRUE(zip.AddFile(file.c_str(), L"cmd_line.txt", -1, kReplicaPassword));
    ASSERT_TRUE(zip.AddFile(file.c_str(), Platform::Utf8ToWString(bad).c_str(), -1, kReplicaPassword));
    ASSERT_TRUE(zip.Close());
    CommandLineParser parser;
    LogMessage refusal;
    EXPECT_FALSE(Replay(parser, refusal));
    ASSERT_FALSE(refusal.SubInfo.empty());
    EXPECT_EQ(refusal.SubInfo[0], Archive().wstring());
    EXPECT_FALSE(fs::exists(Extraction()));
    // The place that "../x" leads to from the extraction folder.
    EXPECT_FALSE(fs::exists(folder_.Path() / "x"));
  }
}

// Two outputs of one type would share the name output.slc, so a letter is added: "a" for the
// support output, "b" for the baseplate. A single output keeps the plain name.
TEST_F(JobReplicaTest, AnOutputAndABaseplateOfOneTypeAreBothStored) {
  jobs_.Write("out.slc", "support");
  jobs_.Write("base.slc", "baseplate");
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/part.stl", "@/out.slc", "-ob:@/base.slc"}));
  EXPECT_EQ(Entry(Archive(), "outputa.slc", folder_.File("scratch")), "support");
  EXPECT_EQ(Entry(Archive(), "outputb.slc", folder_.File("scratch")), "baseplate");
}

// A zone that a later -ns: of the same input replaced is unused, but the
// replay names it again and so warns of it as the recorded run did.
TEST_F(JobReplicaTest, AReplacedZoneIsReplayedAndWarnedOfAgain) {
  jobs_.Write("old zone.stl", "old zone");
  jobs_.Write("zone.stl", "zone");
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/part.stl", "@/out.stl", "-ns:@/old zone.stl", "-ns:@/zone.stl"}));
  // The replaced zone is written before the one in force, because the later -ns: wins when the
  // replay parses the lines again.
  EXPECT_EQ(Entry(Archive(), "cmd_line.txt", folder_.File("scratch")),
            "\"./default_params.vorpex_par\"\r\n\"./input.stl\"\r\n\"./output.stl\"\r\n"
            "\"-ns:./replaced_no_supporta.stl\"\r\n\"-ns:./no_support.stl\"\r\n");
  EXPECT_EQ(Entry(Archive(), "replaced_no_supporta.stl", folder_.File("scratch")), "old zone");
  EXPECT_EQ(Entry(Archive(), "no_support.stl", folder_.File("scratch")), "zone");

  CommandLineParser parser;
  LogMessage refusal;
  ASSERT_TRUE(Replay(parser, refusal));
  ASSERT_EQ(parser.State, ParseState::ExpectDestinations);
  const InputSequence& sequence = parser.Settings.InputSequences.at(0);
  EXPECT_EQ(sequence.NoSupportZonePath, (Extraction() / "no_support.stl").wstring());
  const std::wstring replaced = (Extraction() / "replaced_no_supporta.stl").wstring();
  EXPECT_EQ(sequence.ReplacedNoSupportZones, std::vector<std::wstring>{replaced});
  VyrVorpexParameters parameters;
  parameters.SetDefaults(kSystemTechnologyMask);
  // With default parameters the replaced zone is the only request reported, under its path in the
  // extraction folder and not the recorded one.
  EXPECT_EQ(FindUnusedRequests(parser.Settings, parameters).Logged,
            (std::vector<LogMessage>{
                {L"No-support zone not used: a later -ns: of the same input replaces it", {replaced}}}));
}

// One path is missing and the other is a folder, so neither becomes an entry. The command file
// still names both, which lets the replay run into the missing files itself.
TEST_F(JobReplicaTest, FilesThatCannotBeReadAreLeftOutButStillReferenced) {
  fs::create_directories(jobs_.Expand("@/folder.stl"));
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/missing.stl", "@/folder.stl"}));
  EXPECT_EQ(EntryNames(Archive()), (std::vector<std::string>{"cmd_line.txt", "default_params.vorpex_par", "log.xml"}));
  EXPECT_EQ(Entry(Archive(), "cmd_line.txt", folder_.File("scratch")),
            "\"./default_params.vorpex_par\"\r\n\"./input.stl\"\r\n\"./output.stl\"\r\n");
}

// A parameter file alone is no complete command line. It is recorded as an empty command file, so
// the replay ends in the usage text for no arguments.
TEST_F(JobReplicaTest, AnInvalidCommandLineReplaysAsNoArguments) {
  ASSERT_TRUE(Record({"@/def.vorpex_par"}));
  EXPECT_EQ(Entry(Archive(), "cmd_line.txt", folder_.File("scratch")), "");
  CommandLineParser parser;
  LogMessage refusal;
  ASSERT_TRUE(Replay(parser, refusal));
  EXPECT_NE(PrintUsage(parser).find(L"No arguments entered"), std::wstring::npos);
}

TEST_F(JobReplicaTest, AReplicaThatCannotBeWrittenFailsAndLeavesNoFile) {
  const CommandLineParser parser = jobs_.Parse({"@/def.vorpex_par", "@/part.stl", "@/out.stl"});
  const fs::path missing = folder_.Path() / "no such folder" / "JobReplica.vjr";
  int error = 0;
  EXPECT_FALSE(WriteJobReplica(parser, missing.wstring(), L"", &error));
  // The error number comes back through the optional last argument.
  EXPECT_EQ(error, ENOENT) << "the reason the program names";
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(JobReplicaTest, ThePasswordComesFromTheSettings) {
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser,
                                                 L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->WriteString(L"ReplicaPassword", L"site password"), Platform::RegistryResult::Ok);
  ASSERT_TRUE(Record({"@/def.vorpex_par", "@/part.stl", "@/out.stl"}));
  // The entry was encrypted with the password from the settings, so the default one fails here.
  // The replay below reads the same setting and succeeds.
  EXPECT_THROW(Entry(Archive(), "cmd_line.txt", folder_.File("scratch")),
               VyrSDK::FileIO::MZipArchiveError::MDeflate);
  CommandLineParser parser;
  LogMessage refusal;
  ASSERT_TRUE(Replay(parser, refusal));
  EXPECT_EQ(parser.State, ParseState::ExpectDestinations);
}

}  // namespace
}  // namespace Vorpex
