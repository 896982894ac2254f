/*
 * Checks a zip archive reader and writer, and the record encoding beneath it, by writing archives
 * to temporary directories, reading them back and comparing bytes. Some archives come from the
 * writer itself, some from the zip tool, and some are assembled record by record and then altered
 * at fixed offsets, so that one field at a time can be made false. Small helpers read and
 * overwrite those fields in a string that holds the whole file. Where unzip or zip is installed,
 * it serves as an independent judge; where it is missing, the steps that need it are skipped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <zlib.h>

#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/ZipArchive.h"
#include "documents/detail/ZipRecords.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSAX {
namespace {

namespace Z = VyrSDK::FileIO::MZipArchiveError;
using testing::ReadEntry;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestBytes;
using testing::WriteFileBytes;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Zip fields are little-endian and often unaligned, so they go through the byte decoder and not
// through a cast to an integer pointer. There is no bounds check: the caller must keep at + 4
// within the string.
uint32_t U32At(const std::string& bytes, size_t at) {
  return detail::GetU32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}
uint16_t U16At(const std::string& bytes, size_t at) {
  return detail::GetU16(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}
// Replaces exactly as many bytes as it writes, so the string keeps its length and offsets computed
// before the change stay valid after it.
void PutU32At(std::string& bytes, size_t at, uint32_t value) {
  std::string le;
  detail::PutU32(le, value);
  bytes.replace(at, 4, le);
}
void PutU16At(std::string& bytes, size_t at, uint16_t value) {
  std::string le;
  detail::PutU16(le, value);
  bytes.replace(at, 2, le);
}

// Offset of the first central record of a small archive (classic end record last).
size_t CentralOffset(const std::string& bytes) { return U32At(bytes, bytes.size() - 22 + 16); }

// The names must differ under the archive's caseless comparison, because an archive with two
// matching names is refused on opening. The first entry must stay header.xml: the round trip test
// extracts that name with unzip and compares it with entries[0].
Entries MixedEntries() {
  Entries entries = {
      {"header.xml", TestBytes(100000, 1, true)},
      {"blob_0001", TestBytes(40000, 2, false)},
      {"empty", ""},
      {"one", "x"},
      {"Gr\xC3\xB6\xC3\x9F" "e/na\xC3\xAFve \xE2\x98\x83.bin", TestBytes(3000, 3, true)},
      {"big", TestBytes(200000, 4, false)},
  };
  // Sizes climb in steps of 37 from 0 to 39 * 37 = 1443 bytes, so e0 is a second empty entry and
  // the rest end at uneven offsets.
  for (int i = 0; i < 40; ++i) {
    entries.emplace_back('e' + std::to_string(i), TestBytes(static_cast<size_t>(i * 37), 10 + i, i % 2));
  }
  return entries;
}

// One way to write the same entries. With alternative set, the archive's signatures begin with QZ
// in place of PK; level 0 stores the data, and -1 is zlib's default level.
struct RoundTripRow {
  const char* label;
  bool alternative;
  int level;
};

class ZipRoundTrip : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(ZipRoundTrip, EntriesComeBackExactlyAndUnzipAcceptsThem) {
  const RoundTripRow row = GetParam();
  TempDir dir;
  const Entries entries = MixedEntries();
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("a.zip"), entries, row.level, row.alternative));

  const std::string bytes = ReadFileBytes(dir.File("a.zip"));
  const std::string letters = row.alternative ? "QZ" : "PK";
  // Three signatures pin down the layout: the local header at offset 0, the end record in the last
  // 22 bytes, and the central record at the offset which that end record names. The 22 holds
  // because no archive comment was written.
  EXPECT_EQ(bytes.substr(0, 4), letters + "\x03\x04");
  EXPECT_EQ(bytes.substr(bytes.size() - 22, 4), letters + "\x05\x06");
  EXPECT_EQ(bytes.substr(CentralOffset(bytes), 4), letters + "\x01\x02");

  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("a.zip").c_str()));
  ASSERT_TRUE(archive.LoadEntryList());
  const auto& list = *archive.GetEntryList();
  ASSERT_EQ(list.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    EXPECT_EQ(list[i].Name, entries[i].first);
    EXPECT_EQ(list[i].UncompressedSize, entries[i].second.size());
    // Stored data must take up exactly their own length. For deflated entries the compressed size
    // depends on zlib, so it is left unchecked.
    if (row.level == 0) {
      EXPECT_EQ(list[i].CompressedSize, entries[i].second.size());
    }
    EXPECT_EQ(ReadEntry(archive, entries[i].first), entries[i].second);
  }
  EXPECT_TRUE(archive.Close());

  // A skip returns from the test body here, after the library's own reading has been checked, so a
  // machine without unzip still runs that part.
  if (!testing::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string pkPath = dir.File("pk.zip");
  // unzip knows just the PK signatures, so a QZ archive is judged through a patched copy. This
  // shows that the two families differ in nothing else that unzip minds.
  WriteFileBytes(pkPath, row.alternative ? testing::PatchSignaturesToPK(bytes) : bytes);
  EXPECT_EQ(testing::RunQuiet("unzip -t " + testing::ShellQuote(pkPath)), 0);
  const std::string extracted = dir.File("extracted");
  // The command is quoted a second time for sh -c, which makes the redirection part of the inner
  // shell's work. The two paths carry their own quotes inside it.
  ASSERT_EQ(testing::RunQuiet("sh -c " + testing::ShellQuote("unzip -p " + testing::ShellQuote(pkPath) +
                                                             " header.xml > " +
                                                             testing::ShellQuote(extracted))),
            0);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 100,000-byte strings on a
  // mismatch.
  EXPECT_TRUE(ReadFileBytes(extracted) == entries[0].second);
  // The reverse check: without the patch unzip must reject the QZ file, which proves that the
  // alternative signatures really reached the disk.
  if (row.alternative) {
    EXPECT_NE(testing::RunQuiet("unzip -t " + testing::ShellQuote(dir.File("a.zip"))), 0);
  }
}

// The labels become part of the test names, where gtest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, ZipRoundTrip,
    ::testing::Values(RoundTripRow{"PkStored", false, 0}, RoundTripRow{"PkDeflateDefault", false, -1},
                      RoundTripRow{"PkDeflate9", false, 9}, RoundTripRow{"QzStored", true, 0},
                      RoundTripRow{"QzDeflateDefault", true, -1}, RoundTripRow{"QzDeflate1", true, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ZipArchive, ManyEntriesUseZip64EndRecordsAndAllComeBack) {
  TempDir dir;
  constexpr int kCount = 70000;  // beyond the 65,535 a classic end record can count
  {
    // The writer lives in its own scope, so it is closed and destroyed before the file is opened
    // for reading.
    MZipArchive archive(true);
    ASSERT_TRUE(archive.OpenWrite(dir.WideFile("many.zip").c_str()));
    for (int i = 0; i < kCount; ++i) {
      const std::string name = 'n' + std::to_string(i);
      // No entry is closed by hand: the test expects the next CreateEntry, or Close after the last
      // one, to finish the entry before it.
      MZipEntryHandle entry = archive.CreateEntry(name.c_str(), 0);
      archive.WriteToEntry(entry, name.data(), static_cast<int>(name.size()));
    }
    ASSERT_TRUE(archive.Close());
  }
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("many.zip").c_str()));
  ASSERT_TRUE(archive.LoadEntryList());
  // A count cut to 16 bits would give 70000 - 65536 = 4464 entries here, so the full number shows
  // that the zip64 count was used.
  ASSERT_EQ(archive.GetEntryList()->size(), size_t{kCount});
  EXPECT_EQ(archive.GetEntryList()->back().Name, "n69999");
  EXPECT_EQ(ReadEntry(archive, "n69999"), "n69999");

  if (!testing::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  const std::string pkPath = dir.File("pk.zip");
  WriteFileBytes(pkPath, testing::PatchSignaturesToPK(ReadFileBytes(dir.File("many.zip"))));
  EXPECT_EQ(testing::RunQuiet("unzip -tq " + testing::ShellQuote(pkPath)), 0);
}

TEST(ZipArchive, LocateComparesAsciiWithoutCaseAndOnlyTheFirst256Bytes) {
  TempDir dir;
  // Longer than the 256 bytes that take part in the comparison, so the full name and its beginning
  // can be looked up separately below.
  const std::string longName(300, 'L');
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("a.zip"),
                                    {{"header.xml", "h"}, {"\xC3\x84" "b", "a"}, {longName, "l"}, {"c", "c"}},
                                    -1, false));
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("a.zip").c_str()));
  MZipEntryInfo info;

  EXPECT_TRUE(archive.LocateEntry("HEADER.XML"));
  ASSERT_TRUE(archive.GetCurrentEntryInfo(info));
  // The info carries the name as stored, not the spelling that was searched for.
  EXPECT_EQ(info.Name, "header.xml");

  // Makes the last of the four entries current. The failed search below then has a known place to
  // return to, and the search after that can succeed just by wrapping around.
  EXPECT_TRUE(archive.LocateEntry("c"));
  // Absent: false, and the entry the search started from is current again.
  EXPECT_FALSE(archive.LocateEntry("missing"));
  ASSERT_TRUE(archive.GetCurrentEntryInfo(info));
  EXPECT_EQ(info.Name, "c");
  // The search wraps around to entries before the current one.
  EXPECT_TRUE(archive.LocateEntry("\xC3\x84" "B"));
  EXPECT_FALSE(archive.LocateEntry("\xC3\xA4" "b"));  // non-ASCII letters compare exactly
  // The 300-byte name finds nothing although the entry was written under it, while its first 256
  // bytes do find it. A caller with a longer name has to cut it first.
  EXPECT_FALSE(archive.LocateEntry(longName.c_str()));
  EXPECT_TRUE(archive.LocateEntry(longName.substr(0, 256).c_str()));
  EXPECT_THROW(archive.OpenEntry("missing"), Z::MFileNotFound);
}

TEST(ZipArchive, CreateEntryHasZeroTimeAndAddFileCopiesFiles) {
  TempDir dir;
  WriteFileBytes(dir.File("empty.bin"), "");
  const std::string content = TestBytes(300000, 5, true);  // more than one 128 KiB chunk
  WriteFileBytes(dir.File("data.txt"), content);
  struct tm when {};
  // tm counts years from 1900 and months from 0, so 120 and 4 mean May 2020. The seconds are even
  // because DOS times keep them in steps of two.
  when.tm_year = 2020 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 6;
  when.tm_hour = 7;
  when.tm_min = 8;
  when.tm_sec = 10;
  // The two members are the access and the modification time. They are set to the same value, so
  // the file's age is known whatever the clock says.
  const utimbuf times{mktime(&when), mktime(&when)};
  ASSERT_EQ(utime(dir.File("data.txt").c_str(), &times), 0);
  {
    MZipArchive archive(false);
    ASSERT_TRUE(archive.OpenWrite(dir.WideFile("a.zip").c_str()));
    MZipEntryHandle entry = archive.CreateEntry("made", 6);
    archive.WriteToEntry(entry, "m", 1);
    EXPECT_TRUE(archive.AddFile(dir.WideFile("empty.bin").c_str(), L"empty", 0));
    EXPECT_TRUE(archive.AddFile(dir.WideFile("data.txt").c_str(), L"d\u00e4ta.txt", -1));
    // A missing source file and an empty entry name are both reported by false. Neither may spoil
    // the archive, since Close must still succeed and the three good entries are read back below.
    EXPECT_FALSE(archive.AddFile(dir.WideFile("absent").c_str(), L"absent", 0));
    EXPECT_FALSE(archive.AddFile(dir.WideFile("data.txt").c_str(), L"", 0));
    ASSERT_TRUE(archive.Close());
  }
  const std::string bytes = ReadFileBytes(dir.File("a.zip"));
  const size_t central = CentralOffset(bytes);
  EXPECT_EQ(U16At(bytes, central + 12), 0);       // DOS time
  // DOS dates pack the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 above
  // them. 0x0020 is therefore year 1980, month 1, day 0: the stamp of an entry made without a
  // file.
  EXPECT_EQ(U16At(bytes, central + 14), 0x0020);  // DOS date
  // The flag is expected even here, on an entry whose name is plain ASCII.
  EXPECT_EQ(U16At(bytes, central + 8) & (1u << 11), 1u << 11);  // UTF-8 names
  // Skips two central records of 46 fixed bytes plus their names, "made" (4) and "empty" (5). This
  // works as long as those records carry no extra field or comment.
  const size_t third = central + 46 + 4 + 46 + 5;
  // Checks just the year and the seconds, two values that a daylight saving shift of one hour
  // leaves alone. The seconds are stored halved: 10 is kept as 5 and doubled again here.
  EXPECT_EQ((U16At(bytes, third + 14) >> 9) + 1980, 2020);
  EXPECT_EQ((U16At(bytes, third + 12) & 31) * 2, 10);

  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("a.zip").c_str()));
  EXPECT_EQ(ReadEntry(archive, "made"), "m");
  EXPECT_EQ(ReadEntry(archive, "empty"), "");
  EXPECT_EQ(ReadEntry(archive, "d\xC3\xA4ta.txt"), content);
}

TEST(ZipArchive, ReadsArchivesOfTheZipTool) {
  if (!testing::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
  TempDir dir;
  const Entries files = {{"plain.txt", TestBytes(50000, 7, true)},
                         {"random.bin", TestBytes(70000, 8, false)},
                         {"sub/\xC3\xA4.txt", "umlaut"},
                         {"empty", ""}};
  // The nested directory must exist before the files are written into it.
  std::filesystem::create_directories(dir.File("src/sub"));
  for (const auto& [name, bytes] : files) WriteFileBytes(dir.File("src/" + name), bytes);
  for (const char* options : {"-q -r", "-q -r -0"}) {
    SCOPED_TRACE(options);
    // zip updates an archive that already exists, so entries of the first pass would otherwise
    // survive into the second. On the first pass there is nothing to remove, which is not an
    // error.
    std::filesystem::remove(dir.File("tool.zip"));
    // Running zip inside src keeps the temporary path out of the stored names. The second set of
    // options stores the files, so both methods are read.
    ASSERT_EQ(testing::RunQuiet("cd " + testing::ShellQuote(dir.File("src")) + " && zip " + options +
                                " ../tool.zip plain.txt random.bin sub empty"),
              0);
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("tool.zip").c_str()));
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(ReadEntry(archive, name), bytes);
    }
  }
}

// One stored entry "data" built record by record, so that tests can forge any field.
struct HandBuilt {
  std::string Bytes;
  // Offset of the central record, to which the tests add the position of the field they change.
  size_t Central = 0;
  // Offset of the classic end record, which is also the end of the central directory.
  size_t End = 0;
};

// Lays out local header, data, central record and end record in that order, with the local header
// at offset 0. For an entry named "data" the content starts at 30 + 4 = 34. The extra bytes are
// put in the record after the local header has been encoded, so they appear in the central record
// alone.
HandBuilt BuildStored(const std::string& name, const std::string& data, const std::string& extra) {
  detail::ZipCentralRecord record;
  record.Name = name;
  record.Crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                           static_cast<uInt>(data.size())));
  record.CompressedSize = record.UncompressedSize = data.size();
  HandBuilt built;
  built.Bytes = detail::EncodeLocalHeader(record, false) + data;
  built.Central = built.Bytes.size();
  record.Extra = extra;
  const std::string central = detail::EncodeCentralRecord(record, false);
  built.Bytes += central;
  built.End = built.Bytes.size();
  built.Bytes += detail::EncodeEndRecords(1, central.size(), built.Central, false);
  return built;
}

// Builds a Unicode path block: id, size, version byte 1, the CRC of the stored name, then the
// UTF-8 name. The size counts the version and CRC as 5 bytes, so an 11-byte name gives 16. The CRC
// ties the block to the name it was made for; a crcAdd other than 0 breaks that tie.
std::string UnicodePathBlock(const std::string& storedName, const std::string& utf8, uint32_t crcAdd) {
  std::string block;
  detail::PutU16(block, detail::kUnicodePathExtraId);
  detail::PutU16(block, static_cast<uint16_t>(5 + utf8.size()));
  block += '\x01';
  detail::PutU32(block, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(storedName.data()),
                                                    static_cast<uInt>(storedName.size()))) +
                            crcAdd);
  return block + utf8;
}

TEST(ZipArchive, UnicodePathExtraFieldGivesTheWideName) {
  const std::string stored = "Gr??e.txt";
  // The literal is split after \x9F because a hex escape takes in as many hex digits as follow,
  // and the e of the name is one.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e.txt";
  // A well-formed block with another id and one data byte. Placed in front, it moves a valid
  // Unicode path block out of first position.
  std::string otherBlockFirst;
  detail::PutU16(otherBlockFirst, 0x5455);
  detail::PutU16(otherBlockFirst, 1);
  otherBlockFirst += '\0';
  struct Row {
    const char* label;
    std::string extra;
    std::wstring expected;
  } rows[] = {
      {"valid", UnicodePathBlock(stored, utf8, 0), L"Gr\u00fc\u00dfe.txt"},
      {"wrong name CRC", UnicodePathBlock(stored, utf8, 1), L"kept"},
      {"not the first block", otherBlockFirst + UnicodePathBlock(stored, utf8, 0), L"kept"},
      {"name of 260 bytes", UnicodePathBlock(stored, std::string(260, 'a'), 0), L"kept"},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    WriteFileBytes(dir.File("u.zip"), BuildStored(stored, "abc", row.extra).Bytes);
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("u.zip").c_str()));
    MZipEntryInfo info;
    // A preset value tells "left alone" from "set to empty": when the block is not accepted, the
    // caller's WideName must come back unchanged.
    info.WideName = L"kept";
    ASSERT_TRUE(archive.GetCurrentEntryInfo(info));
    // The byte name stays as stored in each row, and it remains the name by which the entry is
    // opened.
    EXPECT_EQ(info.Name, stored);
    EXPECT_EQ(info.WideName, row.expected);
    EXPECT_EQ(ReadEntry(archive, stored), "abc");
  }
}

TEST(ZipArchive, ForgedOrDamagedArchivesAreRefusedWithoutTrustingTheirSizes) {
  const std::string data = TestBytes(5000, 9, true);
  const HandBuilt good = BuildStored("data", data, "");
  // Both offsets are taken from the intact archive. They stay right for the forged copies that
  // overwrite fields in place.
  const size_t c = good.Central;
  const size_t e = good.End;
  // The three stages at which a fault can surface: OpenRead returns false, the archive opens but
  // OpenEntry throws, or the entry opens and reading its data throws.
  enum Outcome { kNotAnArchive, kEntryRefused, kReadFails };
  struct Row {
    const char* label;
    // Changes a copy of the good archive. Offsets from c lie in the central record (8 flags, 10
    // method, 20 compressed and 24 uncompressed size), those from e in the end record (4 disk, 8
    // and 10 entry counts, 16 directory offset), and bare numbers in the local header. Values such
    // as 0xFFFE and 0xFFFFFFF0 stop short of all ones, which would mean "see the zip64 record" and
    // test something else.
    std::function<void(std::string&)> forge;
    Outcome outcome;
  } rows[] = {
      {"cut in the middle", [](std::string& b) { b.resize(b.size() / 2); }, kNotAnArchive},
      {"last byte missing", [](std::string& b) { b.pop_back(); }, kNotAnArchive},
      {"entry count beyond the directory",
       [&](std::string& b) { PutU16At(b, e + 8, 0xFFFE); PutU16At(b, e + 10, 0xFFFE); }, kNotAnArchive},
      {"counts disagree", [&](std::string& b) { PutU16At(b, e + 8, 2); }, kNotAnArchive},
      {"directory after the end record", [&](std::string& b) { PutU32At(b, e + 16, 0x7FFFFFF0); },
       kNotAnArchive},
      {"second disk", [&](std::string& b) { PutU16At(b, e + 4, 1); }, kNotAnArchive},
      {"huge uncompressed size", [&](std::string& b) { PutU32At(b, c + 24, 0xFFFFFFF0); }, kEntryRefused},
      {"zip64 marker without a zip64 block", [&](std::string& b) { PutU32At(b, c + 24, 0xFFFFFFFF); },
       kEntryRefused},
      {"compressed size past the directory", [&](std::string& b) { PutU32At(b, c + 20, 0x00FFFFFF); },
       kEntryRefused},
      {"bzip2 method",
       [&](std::string& b) { PutU16At(b, 8, 12); PutU16At(b, c + 10, 12); }, kEntryRefused},
      {"local header disagrees", [&](std::string& b) { PutU32At(b, 18, 17); }, kEntryRefused},
      {"bad local signature", [&](std::string& b) { b[0] = 'X'; }, kEntryRefused},
      {"encrypted flag", [&](std::string& b) { PutU16At(b, 6, 1); PutU16At(b, c + 8, 1); }, kEntryRefused},
      {"damaged data", [&](std::string& b) { b[30 + 4 + 2500] ^= 0x20; }, kReadFails},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Starts from the intact bytes in each row, so the faults do not add up.
    std::string bytes = good.Bytes;
    row.forge(bytes);
    WriteFileBytes(dir.File("f.zip"), bytes);
    MZipArchive archive;
    const bool opened = archive.OpenRead(dir.WideFile("f.zip").c_str());
    EXPECT_EQ(opened, row.outcome != kNotAnArchive);
    if (!opened) continue;
    if (row.outcome == kEntryRefused) {
      EXPECT_THROW(archive.OpenEntry("data"), Z::MFileNotFound);
    } else {
      // The headers are all in order here. One flipped bit in the middle of the stored data shows
      // up when the content is checked against its CRC, so the entry opens and the read fails.
      EXPECT_THROW(ReadEntry(archive, "data"), Z::MDeflate);
    }
  }
}

// Other zip tools may put a small entry's sizes and header offset in a zip64
// block of its central record, the 32-bit fields holding only markers.
TEST(ZipArchive, CentralRecordValuesInAZip64BlockAreTheEntrysValues) {
  const std::string data = TestBytes(3000, 7, true);
  // Holds 8 bytes per value, so two sizes and an offset give a block size of 24. The values must
  // come in the order uncompressed size, compressed size, header offset, and a value is present
  // just when its 32-bit field holds the marker.
  const auto zip64Block = [](const std::vector<uint64_t>& values) {
    std::string block;
    detail::PutU16(block, detail::kZip64ExtraId);
    detail::PutU16(block, static_cast<uint16_t>(8 * values.size()));
    for (uint64_t value : values) detail::PutU64(block, value);
    return block;
  };
  struct Row {
    const char* label;
    std::string extra;
    // These flags must agree with the values in extra, because the markers decide how the block is
    // read.
    bool sizesMarked;
    bool offsetMarked;
  } rows[] = {
      {"sizes", zip64Block({data.size(), data.size()}), true, false},
      {"sizes and header offset", zip64Block({data.size(), data.size(), 0}), true, true},
      {"header offset only", zip64Block({0}), false, true},
  };
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The records are first built with true 32-bit values, then the chosen fields are overwritten
    // with markers. From that point the zip64 block is the one place in the central record that
    // still holds them.
    HandBuilt built = BuildStored("data", data, row.extra);
    if (row.sizesMarked) {
      PutU32At(built.Bytes, built.Central + 20, 0xFFFFFFFF);
      PutU32At(built.Bytes, built.Central + 24, 0xFFFFFFFF);
    }
    if (row.offsetMarked) PutU32At(built.Bytes, built.Central + 42, 0xFFFFFFFF);
    WriteFileBytes(dir.File("z.zip"), built.Bytes);
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("z.zip").c_str()));
    MZipEntryInfo info;
    ASSERT_TRUE(archive.GetCurrentEntryInfo(info));
    EXPECT_EQ(info.UncompressedSize, data.size());
    EXPECT_EQ(info.CompressedSize, data.size());
    EXPECT_EQ(ReadEntry(archive, "data"), data);
  }
}

struct CommentRow {
  const char* label;
  // At most 65535, the largest length that the end record's 16-bit field can state.
  size_t commentLength;
  bool zip64;  // zip64 end record and locator, the classic record holding only markers
};

// Without this overload gtest would print the raw bytes of the struct. It has to be in the
// namespace of CommentRow to be found.
void PrintTo(const CommentRow& row, std::ostream* out) { *out << row.label; }

class ArchiveComment : public ::testing::TestWithParam<CommentRow> {};

// The end record has no fixed place once a comment follows it, so a reader must search backwards.
// With the longest comment it begins 22 + 65535 = 65557 bytes before the end of the file.
TEST_P(ArchiveComment, EndRecordsAreFoundBehindIt) {
  const CommentRow row = GetParam();
  const std::string data = TestBytes(3000, 21, true);
  const HandBuilt built = BuildStored("data", data, "");
  // Splits off the classic end record, because the zip64 records belong between the central
  // directory and it.
  std::string bytes = built.Bytes.substr(0, built.End);
  std::string end = built.Bytes.substr(built.End);
  if (row.zip64) {
    const uint64_t zip64End = bytes.size();
    detail::PutU32(bytes, detail::kZip64EndSignature);
    // The size field leaves out the signature and itself, 4 + 8 = 12 bytes, so a 56-byte record
    // states 44.
    detail::PutU64(bytes, detail::kZip64EndSize - 12);
    detail::PutU16(bytes, 45);
    detail::PutU16(bytes, 45);
    detail::PutU32(bytes, 0);
    detail::PutU32(bytes, 0);
    // The entry count appears twice, for this disk and in total, followed by the size and the
    // offset of the directory.
    detail::PutU64(bytes, 1);
    detail::PutU64(bytes, 1);
    detail::PutU64(bytes, built.End - built.Central);
    detail::PutU64(bytes, built.Central);
    // The locator is 4 + 4 + 8 + 4 = 20 bytes long and must stand directly before the classic end
    // record. It gives the offset of the zip64 end record, which is why that was noted before
    // anything was appended.
    detail::PutU32(bytes, detail::kZip64LocatorSignature);
    detail::PutU32(bytes, 0);
    detail::PutU64(bytes, zip64End);
    detail::PutU32(bytes, 1);
    // With markers in these fields, the count, size and offset can be learned just from the zip64
    // record.
    PutU16At(end, 8, 0xFFFF);
    PutU16At(end, 10, 0xFFFF);
    PutU32At(end, 12, 0xFFFFFFFF);
    PutU32At(end, 16, 0xFFFFFFFF);
  }
  // The stated length must match the comment appended next, so that the record and its comment end
  // exactly at the end of the file.
  PutU16At(end, 20, static_cast<uint16_t>(row.commentLength));
  bytes += end + std::string(row.commentLength, 'c');

  TempDir dir;
  WriteFileBytes(dir.File("c.zip"), bytes);
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("c.zip").c_str()));
  EXPECT_EQ(ReadEntry(archive, "data"), data);
  if (!testing::HaveTool("unzip")) GTEST_SKIP() << "unzip is not installed";
  EXPECT_EQ(testing::RunQuiet("unzip -tq " + testing::ShellQuote(dir.File("c.zip"))), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ArchiveComment,
                         ::testing::Values(CommentRow{"none", 0, false}, CommentRow{"short", 1000, false},
                                           CommentRow{"longest", 65535, false},
                                           CommentRow{"longest_after_zip64_records", 65535, true},
                                           CommentRow{"short_after_zip64_records", 10, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipArchive, EntriesWhoseNamesMatchAreRefused) {
  // The two long names differ in byte 257, one past the part that is compared, so a lookup could
  // not tell them apart.
  const std::string longA = std::string(256, 'a') + "x";
  const std::string longB = std::string(256, 'a') + "y";
  const struct {
    const char* label;
    std::string first, second;
    bool refused;
  } rows[] = {
      {"case only", "header.xml", "HEADER.XML", true},
      {"same name", "blob_0001", "blob_0001", true},
      {"alike in the compared 256 bytes", longA, longB, true},
      {"non-ASCII letters differ", "\xC3\x84", "\xC3\xA4", false},
      {"different", "header.xml", "blob_0000", false},
  };
  TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // An unrelated entry stands between the two, so the match has to be found among entries that
    // are not neighbours. The writer accepts such names; the refusal comes when the archive is
    // opened.
    ASSERT_TRUE(testing::WriteArchive(dir.WideFile("d.zip"), {{row.first, "1"}, {"other", "2"}, {row.second, "3"}},
                                      -1, false));
    MZipArchive archive;
    EXPECT_EQ(archive.OpenRead(dir.WideFile("d.zip").c_str()), !row.refused);
    if (row.refused) {
      EXPECT_NE(archive.OpenProblem().find(L"two entries are named"), std::wstring::npos);
    } else {
      // After a successful open there must be no problem text left to report.
      EXPECT_EQ(archive.OpenProblem(), L"");
    }
  }
}

// An entry longer than the write buffer gets its local header before its
// sizes are known: the header carries them in a zip64 block, so that they
// may reach 4 GiB.
TEST(ZipArchive, LocalHeadersWrittenBeforeTheSizesHoldThemInAZip64Block) {
  TempDir dir;
  const std::string small = TestBytes(100, 5, true);
  const std::string streamed = TestBytes(200000, 6, false);
  for (int level : {0, 6}) {
    SCOPED_TRACE(level);
    ASSERT_TRUE(testing::WriteArchive(dir.WideFile("l.zip"), {{"small", small}, {"streamed", streamed}}, level,
                                      false));
    const std::string bytes = ReadFileBytes(dir.File("l.zip"));
    // "small": the final header at once, 32-bit sizes, no extra field.
    EXPECT_EQ(U16At(bytes, 4), 20);
    EXPECT_EQ(U32At(bytes, 22), small.size());
    EXPECT_EQ(U16At(bytes, 28), 0);
    // The second header follows the first one's 30 fixed bytes, its 5-byte name and its compressed
    // data, whose length is at offset 18. At level 0 that is 30 + 5 + 100 = 135.
    const size_t second = 30 + 5 + U32At(bytes, 18);
    ASSERT_EQ(bytes.substr(second, 4), "PK\x03\x04");
    EXPECT_EQ(U16At(bytes, second + 4), 45);
    EXPECT_EQ(U32At(bytes, second + 18), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(bytes, second + 22), 0xFFFFFFFFu);
    // Two bytes of id, two of size and two 64-bit values make 20.
    ASSERT_EQ(U16At(bytes, second + 28), 20);
    // The extra field starts after the fixed part and the 8 bytes of "streamed". At level 0 the
    // block is at 173 and the data begin at 193.
    const size_t block = second + 30 + 8;
    EXPECT_EQ(U16At(bytes, block), detail::kZip64ExtraId);
    EXPECT_EQ(U16At(bytes, block + 2), 16);
    const uint64_t uncompressed = detail::GetU64(reinterpret_cast<const unsigned char*>(bytes.data()) + block + 4);
    const uint64_t compressed = detail::GetU64(reinterpret_cast<const unsigned char*>(bytes.data()) + block + 12);
    EXPECT_EQ(uncompressed, streamed.size());
    if (level == 0) {
      EXPECT_EQ(compressed, streamed.size());
    }
    // The data follow the block and run for the compressed size.
    EXPECT_EQ(bytes.substr(block + 20 + compressed, 4), "PK\x01\x02");

    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("l.zip").c_str()));
    EXPECT_TRUE(ReadEntry(archive, "streamed") == streamed);
    EXPECT_EQ(ReadEntry(archive, "small"), small);
    if (testing::HaveTool("unzip")) {
      EXPECT_EQ(testing::RunQuiet("unzip -tq " + testing::ShellQuote(dir.File("l.zip"))), 0);
    }
  }
}

TEST(ZipArchive, DeflatedDataThatDisagreesWithItsSizesFailsTheRead) {
  TempDir dir;
  const std::string data = TestBytes(30000, 11, true);
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("a.zip"), {{"d", data}}, 9, false));
  const std::string good = ReadFileBytes(dir.File("a.zip"));
  const size_t c = CentralOffset(good);
  // One byte less and one byte more than the 30000 that the data inflate to, so both a surplus and
  // a shortage must be noticed.
  for (uint32_t size : {uint32_t{29999}, uint32_t{30001}}) {
    SCOPED_TRACE(size);
    std::string bytes = good;
    // The size is changed in the central record and in the local header alike. If the two
    // disagreed, the entry could be refused on opening and the read would not be reached.
    PutU32At(bytes, c + 24, size);
    PutU32At(bytes, 22, size);
    WriteFileBytes(dir.File("f.zip"), bytes);
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("f.zip").c_str()));
    EXPECT_THROW(ReadEntry(archive, "d"), Z::MDeflate);
  }
}

// Zeros deflate so far that all of an entry's data can be taken in while a
// match is still being copied out: the reads that come after still get
// their bytes, whatever pieces they ask for, and the entry still fails when
// it ends short of its size.
TEST(ZipArchive, DeflatedEntriesReadWholeInAnyPieces) {
  TempDir dir;
  const std::string zeros(4 << 20, '\0');
  ASSERT_TRUE(testing::WriteArchive(dir.WideFile("z.zip"), {{"z", zeros}}, 9, false));
  // All but the last `tail` bytes in pieces of 1 MiB, then the tail at once.
  for (const int tail : {1, 16, 300, 70000}) {
    SCOPED_TRACE(tail);
    MZipArchive archive;
    ASSERT_TRUE(archive.OpenRead(dir.WideFile("z.zip").c_str()));
    MZipEntryHandle entry = archive.OpenEntry("z");
    std::string read;
    std::vector<char> buffer(1 << 20);
    // Each read may return fewer bytes than asked for, so what is left shrinks by the returned
    // count.
    for (size_t left = zeros.size() - static_cast<size_t>(tail); left > 0;) {
      const int n = archive.ReadFromEntry(entry, buffer.data(), static_cast<int>(std::min(left, buffer.size())));
      // Stops the test on a read without progress, which would otherwise repeat forever.
      ASSERT_GT(n, 0);
      read.append(buffer.data(), static_cast<size_t>(n));
      left -= static_cast<size_t>(n);
    }
    // The tail must arrive whole from a single call, even if the compressed input was used up
    // earlier. The largest tail, 70000, fits the 1 MiB buffer.
    EXPECT_EQ(archive.ReadFromEntry(entry, buffer.data(), tail), tail);
    read.append(buffer.data(), static_cast<size_t>(tail));
    EXPECT_TRUE(read == zeros) << read.size() << " bytes";
    EXPECT_TRUE(archive.AtEntryEnd(entry));
    EXPECT_TRUE(archive.CloseEntry(entry));
  }
  // Stated one byte longer than its data: the read fails instead of waiting for more.
  const std::string good = ReadFileBytes(dir.File("z.zip"));
  std::string longer = good;
  PutU32At(longer, CentralOffset(good) + 24, (1 << 20) + 1);
  PutU32At(longer, 22, (1 << 20) + 1);
  WriteFileBytes(dir.File("longer.zip"), longer);
  MZipArchive archive;
  ASSERT_TRUE(archive.OpenRead(dir.WideFile("longer.zip").c_str()));
  EXPECT_THROW(ReadEntry(archive, "z"), Z::MDeflate);
}

TEST(ZipRecords, Zip64FieldsForSizesAndOffsetsThatDoNotFit) {
  detail::ZipCentralRecord record;
  record.Name = "big";
  record.UncompressedSize = 5'000'000'000ull;
  // This number is 0xFFFFFFFF, which fits 32 bits but is itself the marker. It therefore has to
  // move to the zip64 block just like the larger size above it.
  record.CompressedSize = 4'294'967'295ull;
  record.LocalHeaderOffset = 12;
  const std::string bytes = detail::EncodeCentralRecord(record, true);
  EXPECT_EQ(bytes.substr(0, 4), "QZ\x01\x02");
  EXPECT_EQ(U16At(bytes, 6), 45);
  EXPECT_EQ(U32At(bytes, 20), 0xFFFFFFFFu);
  EXPECT_EQ(U32At(bytes, 24), 0xFFFFFFFFu);
  // An offset that fits stays in its own field and takes no room in the block.
  EXPECT_EQ(U32At(bytes, 42), 12u);
  EXPECT_EQ(U16At(bytes, 30), 20);                  // one block: id, size, two values
  EXPECT_EQ(U16At(bytes, 46 + 3), detail::kZip64ExtraId);

  detail::ZipCentralRecord back;
  uint16_t lengths[3];
  ASSERT_TRUE(detail::DecodeCentralFixed(reinterpret_cast<const unsigned char*>(bytes.data()), back, lengths));
  // The fixed part yields the lengths but not the variable parts, so the extra field is cut out by
  // hand: it begins at 46 + 3 = 49 and is 20 bytes long.
  back.Extra = bytes.substr(46 + lengths[0], lengths[1]);
  // The raw 32-bit fields are passed along because they show which values were replaced by markers
  // and must be taken from the block.
  ASSERT_TRUE(detail::ApplyZip64Extra(back, U32At(bytes, 24), U32At(bytes, 20), U32At(bytes, 42), 0));
  EXPECT_EQ(back.UncompressedSize, record.UncompressedSize);
  EXPECT_EQ(back.CompressedSize, record.CompressedSize);
  EXPECT_EQ(back.LocalHeaderOffset, 12u);

  const std::string end = detail::EncodeEndRecords(3, 100, 5'000'000'000ull, true);
  // A zip64 end record, its locator and the classic end record, which puts the later two at
  // offsets 56 and 76.
  ASSERT_EQ(end.size(), 56u + 20u + 22u);
  // The alternative signatures were asked for, yet the two zip64 records keep PK and just the
  // classic end record changes to QZ.
  EXPECT_EQ(end.substr(0, 4), "PK\x06\x06");
  EXPECT_EQ(end.substr(56, 4), "PK\x06\x07");
  EXPECT_EQ(end.substr(76, 4), "QZ\x05\x06");
  EXPECT_EQ(U32At(end, 76 + 16), 0xFFFFFFFFu);
  detail::ZipEndInfo info;
  ASSERT_TRUE(detail::DecodeZip64EndRecord(reinterpret_cast<const unsigned char*>(end.data()), info));
  EXPECT_EQ(info.Entries, 3u);
  EXPECT_EQ(info.DirectoryOffset, 5'000'000'000ull);
  // One below the marker is the largest offset that a classic record can state, so no zip64
  // records are added.
  EXPECT_EQ(detail::EncodeEndRecords(3, 100, 0xFFFFFFFEull, false).size(), 22u);
}

}  // namespace
}  // namespace VyrSAX
