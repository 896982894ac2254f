/*
 * Checks how a run is appended to the zipped history: AppendRunHistory puts a run log and the XML
 * of a parameter file into "history.xml" inside a password-protected archive, and
 * ChooseHistoryArchive picks the archive by size. The fixture gives each test its own temporary
 * folder with a "history" subfolder and registry roots, writes the two input files on request, and
 * reads the result back by extracting the entry again. The cases cover growth, encoding, full and
 * damaged archives, unusable inputs, the password setting and processes writing at once. The last
 * test takes ExtractProjectDocumentXml by itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/RunHistory.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "documents/SAXErrors.h"
#include "documents/XMLReader.h"
#include "documents/ZipArchive.h"
#include "parameters/ParameterFile.h"
#include "parameters/Parameters.h"
#include "platform/Registry.h"
#include "platform/TextConversion.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"
#include "runlog/LoggerInfoFile.h"

namespace Vorpex {
namespace {

using Vorpex::Platform::testing::ReadFileBytes;
using Vorpex::Platform::testing::WriteFileBytes;

namespace fs = std::filesystem;

// Opens the archives written while the settings hold no HistoryPassword; it must stay equal to the
// password AppendRunHistory falls back on, or History() returns nothing.
constexpr char kHistoryPassword[] = "Pwrtn bLod4 yVeqM";
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><VorpexHistory>";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "xx" is found
  // twice in "xxx". The tags counted here cannot overlap themselves.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Counts the elements of a document parsed by expat.
std::wstring SavedParameterFile(const std::wstring& path) {
  VyrVorpexParameters set;
  set.SetDefaults(kSystemTechnologyMask);
  // EXPECT, since ASSERT needs a function returning void: a failed save is recorded, and the path
  // is returned all the same.
  EXPECT_TRUE(SaveParameterFile(path, set, false));
  return path;
}

class ElementCounter : public VyrSAX::IXMLReader {
 public:
  bool OnElement(const std::wstring& name, VyrSAX::MXMLReader& reader) override {
    // Description texts are kept so that a warning can be compared after its whole way through run
    // log, history and parser.
    if (name == L"Description") {
      std::wstring text;
      reader.GetText(text);
      Descriptions.push_back(text);
    }
    ++Elements;
    return true;
  }
  int Elements = 0;
  std::vector<std::wstring> Descriptions;
};

// Members are public: the damage table's rows act on the fixture.
class RunHistoryTest : public ::testing::Test {
 public:
  // The members are built before this body runs, so the temporary folder is there already.
  RunHistoryTest() { fs::create_directories(folder_.Path() / "history"); }

  std::wstring Archive() const { return (folder_.Path() / "history" / "log.vhl").wstring(); }
  fs::path ArchiveFile(const std::string& name = "log.vhl") const { return folder_.Path() / "history" / name; }

  // A run log with one warning; its part names stand for the run.
  std::wstring RunLog(const std::wstring& warning = L"Overhang of 45\u00B0 found") const {
    VyrVorpexLoggerInfo record;
    record.Version.ApplicationVersion = L"7.3.0.176";
    record.Warnings.push_back({warning, {L"part.stl"}});
    record.Status.OperationInfo = L"Operation Succeeded";
    const std::wstring path = folder_.WideFile("run_log.xml");
    VyrVorpexLoggerInfoFile file(record);
    EXPECT_TRUE(file.Save(path, 0, 0));
    return path;
  }
  // A parameter file as the system writes it: a zip project document.
  std::wstring Parameters() const { return SavedParameterFile(folder_.WideFile("p.vorpex_par")); }

  // "history.xml" of an archive; empty when it cannot be read.
  std::string History(const fs::path& archive) const {
    // An archive that cannot be opened and an entry that cannot be extracted, as under another
    // password, both give an empty text. The extracted copy lies outside "history", so it never
    // shows up in HistoryFolder().
    VyrSAX::MZipArchive zip;
    if (!zip.OpenRead(archive.wstring().c_str())) return {};
    const fs::path out = folder_.Path() / "history.out";
    try {
      zip.ExtractEntry("history.xml", out.wstring().c_str(), kHistoryPassword);
    } catch (const VyrSDK::FileIO::MZipArchiveError::MGeneric&) {
      return {};
    }
    return ReadFileBytes(out);
  }

  std::vector<std::string> HistoryFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.Path() / "history")) {
      names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives no fixed order, and the tests compare names by position.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before roots_, whose initializer uses its path; members are built in order
  // of declaration and destroyed in reverse.
  Platform::testing::TempFolder folder_;
  Platform::ScopedRegistryRoots roots_{folder_.Path() / "machine", folder_.Path() / "user"};
  testing::JobFolder jobs_;
};

TEST_F(RunHistoryTest, FirstAndSecondRunMakeOneDocumentWithTwoBuilds) {
  const std::wstring log = RunLog();
  const std::wstring parameters = Parameters();
  AppendRunHistory(log, parameters, Archive(), 0);
  const std::string first = History(ArchiveFile());
  ASSERT_EQ(first.rfind(kDeclaration, 0), 0u) << first;
  EXPECT_NE(first.find("<VorpexBuild><BuildCounter>0</BuildCounter><VorpexLogInfo>"), std::string::npos);
  EXPECT_NE(first.find("</VorpexLogInfo><VorpexParameterFile>"), std::string::npos);
  EXPECT_TRUE(first.ends_with("</VorpexParameterFile></VorpexBuild></VorpexHistory>")) << first;

  // The largest 32-bit counter: written as a signed number it would come out as -1.
  AppendRunHistory(log, parameters, Archive(), 4294967295u);
  const std::string second = History(ArchiveFile());
  // The second document must begin with the first one less its 16-character end tag: the new build
  // goes in before that tag, and the bytes of the earlier build stay as they were.
  EXPECT_EQ(second.rfind(first.substr(0, first.size() - std::string("</VorpexHistory>").size()), 0), 0u);
  EXPECT_NE(second.find("<BuildCounter>4294967295</BuildCounter>"), std::string::npos);
  EXPECT_EQ(Count(second, "<VorpexBuild>"), 2u);
  EXPECT_EQ(Count(second, "</VorpexHistory>"), 1u);
  EXPECT_EQ(Count(second, "<?xml"), 1u);
  EXPECT_TRUE(second.ends_with("</VorpexBuild></VorpexHistory>"));
  // The lock file stays behind after the runs, but no working file may.
  EXPECT_EQ(HistoryFolder(), (std::vector<std::string>{"log.lock", "log.vhl"}));
}

TEST_F(RunHistoryTest, TheHistoryIsUtf8ThatExpatParses) {
  AppendRunHistory(RunLog(L"Angle 45\u00B0 \u2014 \u00E9t\u00E9"), Parameters(), Archive(), 7);
  const std::string history = History(ArchiveFile());
  // The UTF-8 bytes themselves are compared: C2 B0 for the degree sign, E2 80 94 for the dash, C3
  // A9 for each accented e.
  EXPECT_NE(history.find("Angle 45\xC2\xB0 \xE2\x80\x94 \xC3\xA9t\xC3\xA9"), std::string::npos);
  std::istringstream input(history);
  VyrSAX::MXMLReader reader;
  ElementCounter counter;
  reader.PushHandler(&counter);
  ASSERT_NO_THROW(reader.Parse(input));
  EXPECT_GT(counter.Elements, 10);
  // The run log holds one warning, so one Description is expected in the whole history, parameters
  // included.
  ASSERT_EQ(counter.Descriptions.size(), 1u);
  EXPECT_EQ(counter.Descriptions[0], L"Angle 45\u00B0 \u2014 \u00E9t\u00E9");
}

TEST_F(RunHistoryTest, ArchivesAboveTheLimitArePassedOver) {
  struct Row {
    uint64_t FirstSize;
    uint64_t SecondSize;  // 0: no log1.vhl
    const char* Chosen;
  };
  // 8128 bytes is the last size still appended to, 8129 the first passed over. In the second row
  // log1.vhl does not exist and is chosen as a new archive; in the last, both files are over the
  // limit, so the choice moves on to log2.vhl.
  const Row rows[] = {{8128, 0, "log.vhl"},
                      {8129, 0, "log1.vhl"},
                      {8129, 8128, "log1.vhl"},
                      {8129, 9000, "log2.vhl"}};
  for (const Row& row : rows) {
    // Starts each row with an empty folder, else log1.vhl of one row would change the choice in
    // the next.
    fs::remove_all(folder_.Path() / "history");
    fs::create_directories(folder_.Path() / "history");
    ASSERT_TRUE(WriteFileBytes(ArchiveFile(), std::string(row.FirstSize, 'x')));
    if (row.SecondSize != 0) {
      ASSERT_TRUE(WriteFileBytes(ArchiveFile("log1.vhl"), std::string(row.SecondSize, 'x')));
    }
    EXPECT_EQ(ChooseHistoryArchive(Archive()), ArchiveFile(row.Chosen).wstring()) << row.FirstSize;
  }
}

TEST_F(RunHistoryTest, AFullArchiveIsLeftAsItIsAndTheNextNumberStarts) {
  // These bytes are no zip either, yet the file is not set aside as damaged: one byte over the
  // limit, it is passed over for its size. The table of damaged archives has the same garbage at
  // 8128 bytes, where it is set aside.
  const std::string full(8129, 'x');
  ASSERT_TRUE(WriteFileBytes(ArchiveFile(), full));
  AppendRunHistory(RunLog(), Parameters(), Archive(), 3);
  EXPECT_EQ(ReadFileBytes(ArchiveFile()), full);
  EXPECT_EQ(Count(History(ArchiveFile("log1.vhl")), "<VorpexBuild>"), 1u);
}

// A history that cannot be read is kept aside and a new one holds this run.
TEST_F(RunHistoryTest, ADamagedArchiveIsKeptAside) {
  struct Row {
    const char* Name;
    std::function<void(RunHistoryTest&)> Damage;
  };
  // Builds a sound zip with one entry, so that a row differs from a good history only in the
  // entry's name, text or password.
  const auto archiveOf = [](RunHistoryTest& t, const std::string& entry, const std::string& text,
                            const char* password) {
    const fs::path source = t.folder_.Path() / "history.src";
    ASSERT_TRUE(WriteFileBytes(source, text));
    VyrSAX::MZipArchive zip;
    ASSERT_TRUE(zip.OpenWrite(t.Archive().c_str()));
    ASSERT_TRUE(zip.AddFile(source.wstring().c_str(), Platform::Utf8ToWString(entry).c_str(), -1, password));
    ASSERT_TRUE(zip.Close());
  };
  // Left without its end tag on purpose: each row adds the tag, adds it with something after it,
  // or leaves it out.
  const std::string old = std::string(kDeclaration) + "<VorpexBuild><BuildCounter>1</BuildCounter></VorpexBuild>";
  const Row rows[] = {
      {"not a zip", [](RunHistoryTest& t) { ASSERT_TRUE(WriteFileBytes(t.ArchiveFile(), "PK but nothing more")); }},
      {"8128 bytes of garbage",
       [](RunHistoryTest& t) { ASSERT_TRUE(WriteFileBytes(t.ArchiveFile(), std::string(8128, 'x'))); }},
      {"no history.xml", [&](RunHistoryTest& t) { archiveOf(t, "other.xml", old + "</VorpexHistory>", kHistoryPassword); }},
      {"wrong password", [&](RunHistoryTest& t) { archiveOf(t, "history.xml", old + "</VorpexHistory>", "other"); }},
      {"missing end tag", [&](RunHistoryTest& t) { archiveOf(t, "history.xml", old, kHistoryPassword); }},
      {"end tag too early", [&](RunHistoryTest& t) {
         // Still well-formed XML, but 40 spaces follow the end tag, and a history that does not
         // close with its tag counts as damaged.
         archiveOf(t, "history.xml", old + "</VorpexHistory>" + std::string(40, ' '), kHistoryPassword);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    fs::remove_all(folder_.Path() / "history");
    fs::create_directories(folder_.Path() / "history");
    row.Damage(*this);
    const std::string before = ReadFileBytes(ArchiveFile());
    AppendRunHistory(RunLog(), Parameters(), Archive(), 9);
    const std::vector<std::string> names = HistoryFolder();
    // ASSERT, because names[2] is read below. Sorting puts "log.vhl" before the longer name that
    // begins with it, so the damaged copy comes last.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "log.lock");
    EXPECT_EQ(names[1], "log.vhl");
    EXPECT_EQ(names[2].rfind("log.vhl.damaged-", 0), 0u) << names[2];
    EXPECT_EQ(ReadFileBytes(ArchiveFile(names[2])), before);
    const std::string history = History(ArchiveFile());
    // Only this run's build: the one with counter 1 in the damaged text is not carried over.
    EXPECT_EQ(Count(history, "<VorpexBuild>"), 1u);
    EXPECT_NE(history.find("<BuildCounter>9</BuildCounter>"), std::string::npos);
  }
}

TEST_F(RunHistoryTest, AParameterFileThatIsNoProjectDocumentGivesNoEntry) {
  const std::wstring log = RunLog();
  AppendRunHistory(log, Parameters(), Archive(), 1);
  const std::string before = ReadFileBytes(ArchiveFile());
  // Plain XML instead of a zip project document; the call after it names a file that does not
  // exist. Either way the archive must stay the same byte for byte.
  const std::wstring plain = jobs_.Write("plain.vorpex_par", "<?xml version=\"1.0\"?><VorpexParameterFile/>");
  AppendRunHistory(log, plain, Archive(), 2);
  AppendRunHistory(log, jobs_.WideExpand("@/missing.vorpex_par"), Archive(), 3);
  EXPECT_EQ(ReadFileBytes(ArchiveFile()), before);
}

TEST_F(RunHistoryTest, AMissingRunLogLeavesItsElementOut) {
  AppendRunHistory(folder_.WideFile("no_log.xml"), Parameters(), Archive(), 5);
  const std::string history = History(ArchiveFile());
  // The parameters follow the counter directly. A missing run log costs only its own element,
  // while an unusable parameter file costs the whole entry.
  EXPECT_NE(history.find("<BuildCounter>5</BuildCounter><VorpexParameterFile>"), std::string::npos) << history;
  EXPECT_EQ(history.find("VorpexLogInfo"), std::string::npos);
}

TEST_F(RunHistoryTest, ThePasswordComesFromTheSettings) {
  const auto key = Platform::RegistryKey::Create(Platform::RegistryHive::CurrentUser,
                                                 L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176");
  ASSERT_TRUE(key);
  // Must be stored before the append, which encrypts the entry with it.
  ASSERT_EQ(key->WriteString(L"HistoryPassword", L"another secret"), Platform::RegistryResult::Ok);
  AppendRunHistory(RunLog(), Parameters(), Archive(), 1);
  // An empty result alone would also fit an archive that was never written, so the entry is then
  // extracted with the password from the settings.
  EXPECT_TRUE(History(ArchiveFile()).empty());
  VyrSAX::MZipArchive zip;
  ASSERT_TRUE(zip.OpenRead(Archive().c_str()));
  zip.ExtractEntry("history.xml", folder_.WideFile("h.xml").c_str(), "another secret");
  EXPECT_EQ(Count(ReadFileBytes(folder_.File("h.xml")), "<VorpexBuild>"), 1u);
}

TEST_F(RunHistoryTest, TwoProcessesAppendingAtOnceKeepBothEntries) {
  const std::wstring log = RunLog();
  const std::wstring parameters = Parameters();
  std::vector<pid_t> children;
  // All children are started before the first is waited for, so that their appends can overlap.
  // The inputs were written before the fork and are shared.
  for (uint32_t counter : {11u, 12u, 13u}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AppendRunHistory(log, parameters, Archive(), counter);
      // Leaves without running destructors; a normal return would have the child delete the
      // temporary folder the others still use and carry on with the tests.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string history = History(ArchiveFile());
  // Each append reads the history and writes it back longer; without the lock, one child could
  // overwrite another's build and the count would fall below three.
  EXPECT_EQ(Count(history, "<VorpexBuild>"), 3u);
  for (const char* counter : {"11", "12", "13"}) {
    EXPECT_NE(history.find(std::string("<BuildCounter>") + counter + "<"), std::string::npos) << counter;
  }
}

TEST(ProjectDocumentXml, GivesTheParameterFilesText) {
  testing::JobFolder jobs;
  const std::wstring file = SavedParameterFile(jobs.WideExpand("@/p.vorpex_par"));
  std::string xml;
  ASSERT_TRUE(ExtractProjectDocumentXml(file, xml));
  // Guards the subtraction below, which would wrap around for a text shorter than the byte-order
  // mark.
  ASSERT_GE(xml.size(), 2u);
  EXPECT_EQ(xml.substr(0, 2), "\xFF\xFE");  // UTF-16 little-endian with its byte-order mark
  // Skips the two bytes of the mark and halves the rest into 16-bit units: 102 bytes give 50. The
  // units are read in the machine's own byte order, so this expects a little-endian one.
  const std::u16string units(reinterpret_cast<const char16_t*>(xml.data() + 2), (xml.size() - 2) / 2);
  const std::wstring text = Platform::Utf16ToWString(units);
  EXPECT_NE(text.find(L"<VorpexParameterFile>"), std::wstring::npos);
  EXPECT_NE(text.find(L"<DiamondWidth>"), std::wstring::npos);
  EXPECT_FALSE(ExtractProjectDocumentXml(jobs.ParameterFile("plain.vorpex_par", 3), xml));
}

}  // namespace
}  // namespace Vorpex
