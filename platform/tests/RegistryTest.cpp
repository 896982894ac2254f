/*
 * Checks that registry-style keys are stored as Qt settings files: the second path component picks
 * a folder, the third a .conf file in it, and what follows becomes the section and value prefix.
 * Tests that touch files first create a TempRegistry, whose user and machine roots the keys then
 * resolve against, so it has to exist before a key is made. Data goes in through RegistryKey
 * writes or a planted file, and comes back through RegistryKey reads or as raw bytes. Byte
 * comparisons pin the exact format, while reads pin the decoding. The remaining tests exercise the
 * text decoder and the root override directly, without files.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>


#include "platform/detail/IniText.h"
#include "platform/tests/support/FileBytes.h"
#include "platform/tests/support/TempFolder.h"

namespace Vorpex::Platform {
namespace {

using testing::ReadFileBytes;
using testing::TempRegistry;

// Has a component after the file name, so its values land in a section of their own. The space in
// it tests escaping: it is stored as %20, while the dots stay as they are.
const std::wstring kVersionKey = L"SOFTWARE\\Veltrane\\Vorpex\\Vorpex 7.3.0.176";
// Ends at the file name, so its values belong to the top level, which is written under [General].
const std::wstring kMemoryKey = L"SOFTWARE\\Veltrane\\MemoryManagement";

// Creates the parent folder first, because a planted file is often the first thing put below the
// root. An existing folder is no error, so a test may call this repeatedly for the same file.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  testing::WriteFileBytes(file, bytes);
}

TEST(Registry, KeysMapToQtSettingsFilesAndGroups) {
  TempRegistry registry;
  auto versionKey = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(versionKey);
  EXPECT_EQ(versionKey->File(), registry.UserRoot() / "Veltrane" / "Vorpex.conf");
  EXPECT_EQ(versionKey->Group(), L"Vorpex 7.3.0.176");
  ASSERT_EQ(versionKey->WriteDword(L"Build Info", 41), RegistryResult::Ok);
  EXPECT_EQ(ReadFileBytes(versionKey->File()), "[Vorpex%207.3.0.176]\nBuild%20Info=41\n");

  auto memoryKey = RegistryKey::Create(RegistryHive::LocalMachine, kMemoryKey);
  ASSERT_TRUE(memoryKey);
  EXPECT_EQ(memoryKey->File(), registry.MachineRoot() / "Veltrane" / "MemoryManagement.conf");
  ASSERT_EQ(memoryKey->WriteDword(L"MemoryPageSize", 16384), RegistryResult::Ok);
  EXPECT_EQ(ReadFileBytes(memoryKey->File()), "[General]\nMemoryPageSize=16384\n");
}

TEST(Registry, DwordAndStringRoundTrip) {
  TempRegistry registry;
  auto key = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->WriteDword(L"Build Info", 4294967295u), RegistryResult::Ok);
  ASSERT_EQ(key->WriteString(L"Installation Folder", L"/opt/vorpex"), RegistryResult::Ok);
  // The first number, 2^32 - 1, is the largest a dword holds.
  ASSERT_EQ(key->WriteDword(L"Build Info", 7), RegistryResult::Ok);  // replaced, not added

  // Reads go through a second key object, so the values must have reached storage shared by both
  // and not just the state of the writing object.
  auto reopened = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(reopened);
  uint32_t number = 0;
  EXPECT_EQ(reopened->ReadDword(L"Build Info", number), RegistryResult::Ok);
  EXPECT_EQ(number, 7u);
  std::wstring text;
  EXPECT_EQ(reopened->ReadString(L"Installation Folder", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"/opt/vorpex");
  EXPECT_EQ(reopened->ReadDword(L"EnableTelemetry", number), RegistryResult::NotFound);
  // A failed read leaves the output argument alone, so the 7 from the earlier successful read is
  // still there.
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(ReadFileBytes(key->File()),
            "[Vorpex%207.3.0.176]\nBuild%20Info=7\nInstallation%20Folder=/opt/vorpex\n");
}

TEST(Registry, StoredTextsThatAreNoDwordReadAsWrongType) {
  struct Row {
    const char* stored;
    RegistryResult dword;
    uint32_t number;
    RegistryResult string;
  };
  // A dword is plain decimal digits with optional blanks around them, up to 4294967295; 4294967296
  // is one too many and is refused, not wrapped to 0. Text that is no number can still be a
  // string, even when empty. The last three rows fail both ways: an unquoted comma makes a list,
  // and a leading @Variant or @Size marks another type.
  const Row rows[] = {
      {"12", RegistryResult::Ok, 12, RegistryResult::Ok},
      {"  4294967295  ", RegistryResult::Ok, 4294967295u, RegistryResult::Ok},
      {"4294967296", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"-1", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"0x10", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"12abc", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"\"1 2\"", RegistryResult::WrongType, 0, RegistryResult::Ok},
      {"1, 2", RegistryResult::WrongType, 0, RegistryResult::WrongType},
      {"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)", RegistryResult::WrongType, 0, RegistryResult::WrongType},
      {"@Size(1 2)", RegistryResult::WrongType, 0, RegistryResult::WrongType},
  };
  TempRegistry registry;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    WriteFile(registry.MachineRoot() / "Veltrane" / "MemoryManagement.conf",
              std::string("[General]\nMemoryPageSize=") + row.stored + "\n");
    // Opened after the file is planted, since Open gives no key while the file does not exist.
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, kMemoryKey);
    ASSERT_TRUE(key);
    // Reset for each row, so the 0 expected in the refused rows shows that nothing was stored on
    // failure.
    uint32_t number = 0;
    EXPECT_EQ(key->ReadDword(L"MemoryPageSize", number), row.dword);
    EXPECT_EQ(number, row.number);
    std::wstring text;
    EXPECT_EQ(key->ReadString(L"MemoryPageSize", text), row.string);
  }
}

TEST(Registry, WritesKeepOtherGroupsValuesAndComments) {
  TempRegistry registry;
  const std::string original =
      "; written by hand\n"
      "[General]\n"
      "Top=1\n"
      "\n"
      "[Vorpex%207.3.0.176]\n"
      "Build%20Info=3 ; inline note\n"
      "GUI\\ParametersFilePath=\"/a,b/p.vorpex_par\"\n"
      "\n"
      "[Other]\n"
      "List=a, b\n"
      "Shape=@Rect(1 2 3 4)\n";
  const auto file = registry.UserRoot() / "Veltrane" / "Vorpex.conf";
  WriteFile(file, original);
  auto key = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(key);
  // An existing value is changed where it stands: 3 becomes 4 and the inline note behind it
  // survives.
  ASSERT_EQ(key->WriteDword(L"Build Info", 4), RegistryResult::Ok);
  // A new value goes after the last entry of its section, before the blank line that separates it
  // from [Other].
  ASSERT_EQ(key->WriteDword(L"EnableTelemetry", 1), RegistryResult::Ok);
  // A sub-key gets no section of its own here. Its values join the parent's section with the
  // prefix "GUI\", beside the one already there.
  auto gui = RegistryKey::Create(RegistryHive::CurrentUser, kVersionKey + L"\\GUI");
  ASSERT_TRUE(gui);
  ASSERT_EQ(gui->WriteString(L"SettingsFilePath", L"/s"), RegistryResult::Ok);
  EXPECT_EQ(ReadFileBytes(file),
            "; written by hand\n"
            "[General]\n"
            "Top=1\n"
            "\n"
            "[Vorpex%207.3.0.176]\n"
            "Build%20Info=4 ; inline note\n"
            "GUI\\ParametersFilePath=\"/a,b/p.vorpex_par\"\n"
            "EnableTelemetry=1\n"
            "GUI\\SettingsFilePath=/s\n"
            "\n"
            "[Other]\n"
            "List=a, b\n"
            "Shape=@Rect(1 2 3 4)\n");
  // The stored text has a comma, but its quotes make it one string and not a list. The quotes are
  // not part of the result.
  std::wstring text;
  EXPECT_EQ(gui->ReadString(L"ParametersFilePath", text), RegistryResult::Ok);
  EXPECT_EQ(text, L"/a,b/p.vorpex_par");
  // No temporary file is left beside the settings file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

TEST(Registry, DeleteTreeRemovesTheKeyAndItsSubKeysOnly) {
  TempRegistry registry;
  const auto file = registry.UserRoot() / "Veltrane" / "Vorpex.conf";
  // The sub-key appears in both forms that have to go: as a "GUI\" prefix inside the section and
  // as a nested section header. Two near misses have to stay: a section whose name merely begins
  // with the key's name (1760 against 176), and a value in [Other] that is named like the key.
  WriteFile(file,
            "; written by hand\n"
            "[General]\n"
            "Top=1\n"
            "\n"
            "[Vorpex%207.3.0.176]\n"
            "Build%20Info=3 ; inline note\n"
            "GUI\\ParametersFilePath=\"/a,b/p.vorpex_par\"\n"
            "EnableTelemetry=1\n"
            "[Vorpex%207.3.0.176\\GUI]\n"
            "Window%20Width=800\n"
            "[Vorpex%207.3.0.1760]\n"
            "Kept=1\n"
            "[Other]\n"
            "Vorpex%207.3.0.176=2\n");
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->DeleteTree(), RegistryResult::Ok);
  const std::string expected =
      "; written by hand\n"
      "[General]\n"
      "Top=1\n"
      "\n"
      "[Vorpex%207.3.0.1760]\n"
      "Kept=1\n"
      "[Other]\n"
      "Vorpex%207.3.0.176=2\n";
  EXPECT_EQ(ReadFileBytes(file), expected);
  uint32_t number = 0;
  EXPECT_EQ(key->ReadDword(L"Build Info", number), RegistryResult::NotFound);
  // Opening depends on the file, not on the group, so the deleted sub-key still opens and just has
  // no values.
  auto gui = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey + L"\\GUI");
  ASSERT_TRUE(gui);
  EXPECT_EQ(gui->ReadDword(L"Window Width", number), RegistryResult::NotFound);

  // Nothing left to remove: the file is not replaced.
  struct stat before {}, after {};
  // The inode number tells whether the file was swapped for a new one: writing a temporary file
  // and renaming it over the old one would change it even if the bytes were equal.
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_EQ(key->DeleteTree(), RegistryResult::Ok);
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFileBytes(file), expected);

  // A key without a file: nothing is made.
  auto memory = RegistryKey::Create(RegistryHive::CurrentUser, kMemoryKey);
  // Create by itself makes no file, so DeleteTree has nothing to work on here and still reports
  // Ok.
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->DeleteTree(), RegistryResult::Ok);
  EXPECT_FALSE(std::filesystem::exists(memory->File()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);
}

// A damaged file may end inside a quote or with an escape that would take
// the next line break: a value written after it must still read back, and
// the values before it read as they did.
TEST(Registry, WritesAfterALastLineLeftOpenReadBack) {
  struct Row {
    const char* Name;
    std::string File;
  };
  // Simply appending to these files would go wrong. After "Other=abc\" a line break would be taken
  // by the escape, so "Value=written" would continue the old value instead of starting a new one.
  // An open quote would swallow the new line in the same way. The rows place the damage in the
  // written group, in another group, in a header and before any section.
  const Row rows[] = {
      {"LoneQuote", "\""},
      {"OpenQuoteInOtherGroup", "[Other]\nValue=\"abc"},
      {"OpenQuoteInTheGroup", "[Group]\nOther=\"abc\n"},
      {"PendingEscapeInTheGroup", "[Group]\nOther=abc\\"},
      {"EscapedLineFeedInTheGroup", "[Group]\nOther=abc\\\n"},
      {"EscapedCarriageReturnInOtherGroup", "[Other]\nValue=abc\\\r"},
      {"EscapeInsideOpenQuote", "[Group]\nOther=\"abc\\"},
      {"BlanksInsideOpenQuote", "[Other]\nValue=\"abc \t"},
      {"LineFeedInsideOpenQuote", "[Other]\nValue=\"a;b\n"},
      {"PendingEscapeInOtherGroup", "[Other]\nValue=abc\\"},
      {"OpenQuoteInSectionHeader", "[Oth\"er]\nValue=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TempRegistry registry;
    WriteFile(registry.UserRoot() / "Veltrane" / "Fuzz.conf", row.File);
    const auto group = RegistryKey::Create(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\Fuzz\\Group");
    // Opens for files without an [Other] section too; the read below then reports its own result,
    // which is compared instead of a fixed one.
    const auto other = RegistryKey::Open(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\Fuzz\\Other");
    ASSERT_TRUE(group && other);
    std::wstring before, text;
    // Both the result and the text are kept, so a value that was unreadable before the write must
    // stay just as unreadable after it.
    const RegistryResult otherBefore = other->ReadString(L"Value", before);
    ASSERT_EQ(group->WriteString(L"Value", L"written"), RegistryResult::Ok);
    EXPECT_EQ(group->ReadString(L"Value", text), RegistryResult::Ok);
    EXPECT_EQ(text, L"written");
    // Without this, a read that fails and leaves its output alone would show "written" from the
    // previous read and not match the earlier text.
    text.clear();
    EXPECT_EQ(other->ReadString(L"Value", text), otherBefore);
    EXPECT_EQ(text, before);
  }
}

TEST(Registry, NestedSectionHeadersAndGeneralNamedGroupsAreRead) {
  TempRegistry registry;
  // "[general]" in any case means the top level, so a real group of that name needs the escaped
  // header "[%General]". The two hold different numbers, 2 and 1, so a mix-up shows.
  WriteFile(registry.UserRoot() / "Veltrane" / "Vorpex.conf",
            "[Vorpex%207.3.0.176\\GUI]\nWindow%20Width=800\n[%General]\nValue=2\n[general]\nValue=1\n");
  auto gui = RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey + L"\\GUI");
  ASSERT_TRUE(gui);
  uint32_t number = 0;
  // The value sits under a nested header here, not behind a "GUI\" prefix; the same key path finds
  // both forms.
  EXPECT_EQ(gui->ReadDword(L"Window Width", number), RegistryResult::Ok);
  EXPECT_EQ(number, 800u);
  auto named = RegistryKey::Open(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\Vorpex\\General");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->ReadDword(L"Value", number), RegistryResult::Ok);
  EXPECT_EQ(number, 2u);
  auto top = RegistryKey::Open(RegistryHive::CurrentUser, L"SOFTWARE\\Veltrane\\Vorpex");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->ReadDword(L"Value", number), RegistryResult::Ok);
  EXPECT_EQ(number, 1u);

  // A new value of a group named "General" goes to "[%General]", not to the top level.
  ASSERT_EQ(named->WriteDword(L"Other", 5), RegistryResult::Ok);
  EXPECT_EQ(top->ReadDword(L"Other", number), RegistryResult::NotFound);
  EXPECT_EQ(named->ReadDword(L"Other", number), RegistryResult::Ok);
  EXPECT_EQ(number, 5u);
}

TEST(Registry, KeysAndStringsAreEscapedAsQtDoes) {
  struct Row {
    std::wstring group;
    std::wstring name;
    std::wstring value;
    std::string line;  // the new file's content after the section header
    std::string section;
  };
  // A comma, semicolon, equals sign or outer blank forces quotes, and a leading @ is doubled so it
  // is not taken for a type mark. After a \x or \0 escape, a character that is a hex digit is
  // escaped as well, or it would be read as part of the number: the "b" after \0 becomes \x62 and
  // the "1" after \x4e2d becomes \x31. U+1F600 is split into the surrogates d83d and de00. In
  // names, characters up to 0xFF take %XX and larger ones %UXXXX.
  const std::vector<Row> rows = {
      {L"Vorpex 7.3.0.176\\GUI", L"Installation Folder", L"C:\\Program Files\\Vorpex",
       "GUI\\Installation%20Folder=C:\\\\Program Files\\\\Vorpex\n", "[Vorpex%207.3.0.176]"},
      {L"a;b", L"k=v", L"x, y; z = \"q\"", "k%3Dv=\"x, y; z = \\\"q\\\"\"\n", "[a%3Bb]"},
      {L"g", L"lead", L" padded ", "lead=\" padded \"\n", "[g]"},
      {L"g", L"at", L"@Point(1 2)", "at=@@Point(1 2)\n", "[g]"},
      {L"g", L"nul", std::wstring(L"a\0b", 3), "nul=@String(a\\0\\x62)\n", "[g]"},
      {L"g", L"ctl", L"tab\there\nnew", "ctl=tab\\there\\nnew\n", "[g]"},
      {L"g", L"\u00e9\u4e2d", L"caf\u00e9 \u4e2d1 \U0001F600", "%E9%U4E2D=caf\\xe9 \\x4e2d\\x31 \\xd83d\\xde00\n", "[g]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // A new registry per row, because several rows share section [g] and the expected bytes hold a
    // single value.
    TempRegistry registry;
    auto key = RegistryKey::Create(RegistryHive::CurrentUser, L"SOFTWARE\\Org\\App\\" + row.group);
    ASSERT_TRUE(key);
    ASSERT_EQ(key->WriteString(row.name, row.value), RegistryResult::Ok);
    EXPECT_EQ(ReadFileBytes(key->File()), row.section + "\n" + row.line);
    std::wstring text;
    EXPECT_EQ(key->ReadString(row.name, text), RegistryResult::Ok);
    EXPECT_EQ(text, row.value);
  }
}

TEST(Registry, ValueTextsAreUnescapedAsQtReadsThem) {
  struct Row {
    const char* stored;
    std::u16string text;
  };
  // Unquoted text loses its outer blanks, quoted text keeps them. A backslash before a line break
  // joins the lines. Octal \101 is 65, "A", and \x42 is "B". A raw byte 0xE9 is read as Latin-1.
  // An @ matters only at the start, so "x@y" stays unchanged.
  const Row rows[] = {
      {"  plain text  ", u"plain text"},
      {"\"  quoted  \"", u"  quoted  "},
      {"a\\\nb", u"ab"},
      {"\\101\\x42\\q", u"AB"},  // an unknown escape stands for nothing
      {"caf\xe9", u"caf\u00e9"},
      {"@@mail", u"@mail"},
      {"@ByteArray(raw)", u"raw"},
      {"x@y", u"x@y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(detail::DecodeString(row.stored), row.text);
  }
}

TEST(Registry, HivesAreSeparateFiles) {
  TempRegistry registry;
  auto machine = RegistryKey::Create(RegistryHive::LocalMachine, kMemoryKey);
  auto user = RegistryKey::Create(RegistryHive::CurrentUser, kMemoryKey);
  ASSERT_TRUE(machine && user);
  ASSERT_EQ(machine->WriteDword(L"PoolExpandSize", 1), RegistryResult::Ok);
  // Taken before the user hive is written, so the later comparison shows those writes left the
  // machine file alone.
  const std::string machineText = ReadFileBytes(machine->File());
  ASSERT_EQ(user->WriteDword(L"PoolExpandSize", 2), RegistryResult::Ok);
  ASSERT_EQ(user->WriteDword(L"MemoryPageSize", 3), RegistryResult::Ok);
  EXPECT_EQ(ReadFileBytes(machine->File()), machineText);
  uint32_t number = 0;
  EXPECT_EQ(machine->ReadDword(L"PoolExpandSize", number), RegistryResult::Ok);
  EXPECT_EQ(number, 1u);
  // This value exists in the user hive alone; a read does not fall back from one hive to the
  // other.
  EXPECT_EQ(machine->ReadDword(L"MemoryPageSize", number), RegistryResult::NotFound);
  EXPECT_EQ(user->ReadDword(L"PoolExpandSize", number), RegistryResult::Ok);
  EXPECT_EQ(number, 2u);
  // The user's folders are private.
  EXPECT_EQ(std::filesystem::status(registry.UserRoot()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST(Registry, KeysOutsideTheSettingsTreeAndBadNamesAreRefused) {
  TempRegistry registry;
  // A path needs the SOFTWARE root plus at least two more components, none of them empty, ".." or
  // containing a slash. A trailing or doubled backslash counts as an empty component.
  for (const std::wstring path :
       {L"SOFTWARE\\Veltrane", L"Hardware\\Description\\System\\CentralProcessor\\0", L"SOFTWARE\\..\\x",
        L"SOFTWARE\\Veltrane\\..", L"SOFTWARE\\Veltrane\\a/b", L"SOFTWARE\\Veltrane\\App\\", L"SOFTWARE\\\\App\\x",
        L"SOFTWARE\\Veltrane\\App\\a/b"}) {
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    EXPECT_FALSE(RegistryKey::Create(RegistryHive::CurrentUser, path));
    EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, path));
  }
  EXPECT_FALSE(RegistryKey::Open(RegistryHive::CurrentUser, kVersionKey));  // no file yet
  EXPECT_TRUE(RegistryKey::Open(RegistryHive::CurrentUser, L"software\\Veltrane\\Vorpex") == std::nullopt);
  // The root component is matched without regard to case. Create succeeds where Open just failed,
  // because it does not need the file to exist.
  auto key = RegistryKey::Create(RegistryHive::CurrentUser, L"software\\Veltrane\\Vorpex");
  ASSERT_TRUE(key);
  uint32_t number = 0;
  // A value name may not be empty or contain a separator; a backslash would otherwise reach into a
  // sub-key's values.
  for (const std::wstring name : {L"", L"a/b", L"a\\b"}) {
    EXPECT_EQ(key->WriteDword(name, 1), RegistryResult::InvalidName);
    EXPECT_EQ(key->ReadDword(name, number), RegistryResult::InvalidName);
  }
  EXPECT_FALSE(std::filesystem::exists(key->File()));
}

TEST(Registry, GuardsNestAndRestoreTheRoots) {
  // Remembered and compared with itself at the end, while the machine default is checked against a
  // fixed path. No TempRegistry may be alive here, or the defaults would be hidden.
  const auto defaultUser = RegistryRoot(RegistryHive::CurrentUser);
  EXPECT_EQ(RegistryRoot(RegistryHive::LocalMachine), "/etc/xdg");
  {
    ScopedRegistryRoots outer("/m1", "/u1");
    {
      ScopedRegistryRoots inner("/m2", "/u2");
      EXPECT_EQ(RegistryRoot(RegistryHive::LocalMachine), "/m2");
      EXPECT_EQ(RegistryRoot(RegistryHive::CurrentUser), "/u2");
    }
    // Leaving the inner scope brings back the outer guard's roots, not the defaults, so guards
    // have to end in the reverse order of their creation.
    EXPECT_EQ(RegistryRoot(RegistryHive::LocalMachine), "/m1");
    EXPECT_EQ(RegistryRoot(RegistryHive::CurrentUser), "/u1");
  }
  EXPECT_EQ(RegistryRoot(RegistryHive::LocalMachine), "/etc/xdg");
  EXPECT_EQ(RegistryRoot(RegistryHive::CurrentUser), defaultUser);
}

}  // namespace
}  // namespace Vorpex::Platform
