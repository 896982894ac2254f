/*
 * Checks the encryptors and decryptors of levels 0 to 7 against one table of expected classes,
 * flags and headers. The round trip follows a document's path: CreateEncryptor makes the writing
 * side, and the bytes of its GetHeader go to DecryptorFromLevelHeader, which picks the reading
 * side by the level in the first four bytes. Levels that work in place are run in chunks and
 * whole, level 7 only whole. Other tests cover the refusals: unknown levels, short headers, a
 * header of another level and archive reads that fail.
 */
#include "documents/Encryption.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "documents/EncryptionKeys.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

namespace E = MSAXError;
namespace Z = MZipArchiveError;
using VyrSAX::testing::TempDir;

// The type_info members are references, which is sound because such objects last until the program
// ends, but it means that rows can be copied and not assigned.
struct FactoryRow {
  unsigned level;
  const std::type_info& encryptor;
  const std::type_info& decryptor;
  bool outputCompressed;
  bool needsWholeText;
  int variant;
  std::vector<uint8_t> headerStart;  // the header, or its first 4 bytes at level 1
  // Level 1 has 8 bytes because its 4-byte key follows the 4-byte level; the other levels store
  // the level alone.
  size_t headerLength;
};

// Levels 2 to 6 share one pair of classes, so in this table only the level and the first header
// byte tell them apart. The level is stored with its lowest byte first.
std::vector<FactoryRow> FactoryTable() {
  return {
      {0, typeid(MSAXEncryptorDummy), typeid(MSAXDecryptorDummy), false, false, 0, {0, 0, 0, 0}, 4},
      {1, typeid(MSAXEncryptorVyr32), typeid(MSAXDecryptorVyr32), false, false, 0, {1, 0, 0, 0}, 8},
      {2, typeid(MSAXEncryptorVyr32Fixed), typeid(MSAXDecryptorVyr32Fixed), false, false, 0,
       {2, 0, 0, 0}, 4},
      {3, typeid(MSAXEncryptorVyr32Fixed), typeid(MSAXDecryptorVyr32Fixed), false, false, 0,
       {3, 0, 0, 0}, 4},
      {4, typeid(MSAXEncryptorVyr32Fixed), typeid(MSAXDecryptorVyr32Fixed), false, false, 0,
       {4, 0, 0, 0}, 4},
      {5, typeid(MSAXEncryptorVyr32Fixed), typeid(MSAXDecryptorVyr32Fixed), false, false, 0,
       {5, 0, 0, 0}, 4},
      {6, typeid(MSAXEncryptorVyr32Fixed), typeid(MSAXDecryptorVyr32Fixed), false, false, 0,
       {6, 0, 0, 0}, 4},
      {7, typeid(MSAXEncryptorAES), typeid(MSAXDecryptorAES), true, true, 1, {7, 0, 0, 0}, 4},
  };
}

TEST(EncryptionFactory, EveryLevelMakesItsPairWithItsParameters) {
  for (const FactoryRow& row : FactoryTable()) {
    SCOPED_TRACE(row.level);
    std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(row.level));
    std::unique_ptr<ISAXDecryptor> decryptor(CreateDecryptor(row.level));
    ASSERT_TRUE(encryptor && decryptor);
    // typeid gives the class of the made object only when applied to the object; applied to the
    // pointer it would name the pointer type. The plain reference also keeps the smart pointer's
    // operator out of the typeid expression.
    const ISAXEncryptor& madeEncryptor = *encryptor;
    const ISAXDecryptor& madeDecryptor = *decryptor;
    EXPECT_EQ(typeid(madeEncryptor), row.encryptor);
    EXPECT_EQ(typeid(madeDecryptor), row.decryptor);
    EXPECT_EQ(encryptor->IsOutputCompressed(), row.outputCompressed);
    EXPECT_EQ(encryptor->NeedsWholeText(), row.needsWholeText);
    EXPECT_EQ(decryptor->NeedsWholeText(), row.needsWholeText);
    EXPECT_EQ(encryptor->GetVariant(), row.variant);
    EXPECT_EQ(encryptor->GetLevel(), static_cast<int>(row.level));
    EXPECT_EQ(decryptor->GetLevel(), static_cast<int>(row.level));
    const std::vector<uint8_t> header = encryptor->GetHeader();
    // Must be fatal: the comparison below reads as many header bytes as headerStart holds, so a
    // shorter header would be read past its end.
    ASSERT_EQ(header.size(), row.headerLength);
    EXPECT_TRUE(std::equal(row.headerStart.begin(), row.headerStart.end(), header.begin()));
    EXPECT_TRUE(decryptor->ReadHeader(header.data(), header.size()));
  }
}

// The two factories refuse differently: null from CreateEncryptor, an exception from
// CreateDecryptor. The delete frees the object should one be returned after all. The values from
// 0x80000000 up would be negative as a signed int.
TEST(EncryptionFactory, LevelsOutsideTheTableAreRefused) {
  for (unsigned level : {8u, 9u, 100u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(CreateEncryptor(level), nullptr);
    EXPECT_THROW(delete CreateDecryptor(level), E::MDecryptUnknownLevel);
  }
}

// A key drawn from the clock gave documents saved in the same second one key.
TEST(EncryptionFactory, LevelOneDrawsAFreshKeyForEveryDocument) {
  // The headers' bytes as strings: g++ 12 at -O3 sees an impossible length in
  // the comparison of byte vectors that sorting inlines (-Wstringop-overread).
  std::vector<std::string> headers;
  // Eight headers make 28 pairs. With 4-byte keys drawn evenly, two equal ones turn up about once
  // in 150 million runs, so a failure points at the key source and not at chance.
  for (int i = 0; i < 8; ++i) {
    std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(1));
    const std::vector<uint8_t> header = encryptor->GetHeader();
    headers.emplace_back(header.begin(), header.end());
  }
  // std::unique compares neighbours only, so equal headers have to be brought together first.
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(std::unique(headers.begin(), headers.end()), headers.end());
}

TEST(EncryptionFactory, BuiltInScrambleKeysComeFromTheSetting) {
  const std::string text = "<Parameters version=\"3\"/>";
  // Makes a new encryptor on each call, so that a key picked up at creation cannot outlive the
  // setting it came from.
  auto levelTwo = [&] {
    std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(2));
    std::string out;
    encryptor->Transform(out, text);
    return out;
  };
  const std::string compiledIn = levelTwo();
  {
    Crypto::BuiltInKeys keys = Crypto::GetBuiltInKeys();
    // XOR with a nonzero constant changes the key whatever its built-in value is, so the test need
    // not know that value.
    keys.ScrambleKeyA ^= 0x5A5A5A5Au;
    Crypto::ScopedBuiltInKeys scope(keys);
    const std::string replaced = levelTwo();
    EXPECT_NE(replaced, compiledIn);
    // Created while the scope is still open, so that it works with the same replaced key as the
    // encryptor.
    std::unique_ptr<ISAXDecryptor> decryptor(CreateDecryptor(2));
    std::string back;
    ASSERT_TRUE(decryptor->Transform(back, replaced));
    EXPECT_EQ(back, text);
  }
  // The scope has ended by now, and the earlier output must come back; otherwise later tests would
  // run with the changed key.
  EXPECT_EQ(levelTwo(), compiledIn);
}

// Writes the text as a container does: whole, or in place chunk by chunk.
std::string Encrypt(ISAXEncryptor& encryptor, const std::string& text, size_t chunk) {
  std::string out;
  // Whole-text levels ignore the chunk argument, so for them calls with different chunk sizes do
  // the same work.
  if (encryptor.NeedsWholeText()) {
    EXPECT_TRUE(encryptor.Transform(out, text));
    return out;
  }
  out = text;
  for (size_t at = 0; at < out.size(); at += chunk) {
    // The call is not told its offset in the text. The chunk sizes used in these tests are
    // multiples of 4, so only the last piece can end on a shorter one.
    EXPECT_TRUE(encryptor.EncryptInPlace(out.data() + at, std::min(chunk, out.size() - at)));
  }
  return out;
}

std::string Decrypt(ISAXDecryptor& decryptor, const std::string& stored, size_t chunk) {
  std::string out;
  if (decryptor.NeedsWholeText()) {
    EXPECT_TRUE(decryptor.Transform(out, stored));
    return out;
  }
  // Works on a copy, so the caller can decrypt the same stored text again with another chunk size.
  out = stored;
  for (size_t at = 0; at < out.size(); at += chunk) {
    EXPECT_TRUE(decryptor.DecryptInPlace(out.data() + at, std::min(chunk, out.size() - at)));
  }
  return out;
}

std::string ParameterLikeText(size_t entries) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Parameters>\n";
  // The standard fixes the output of mt19937 for a given seed, and the plain remainder avoids the
  // distributions, whose results differ between libraries. The text is therefore the same on each
  // platform.
  std::mt19937 random(11);
  for (size_t i = 0; i < entries; ++i) {
    text += "  <Value name=\"p" + std::to_string(i) + "\" v=\"" + std::to_string(random() % 10000) +
            ".25\"/>\n";
  }
  return text + "</Parameters>\n";
}

// Chunked in place equals whole for every level that works in place, and the
// stored text comes back through the decryptor its header selects.
TEST(EncryptionLevels, RoundTripThroughHeaderWholeAndChunked) {
  const std::string text = ParameterLikeText(3000) + "x";  // odd length: narrow tail words
  // Makes sure that decrypting in chunks of 81920 takes more than one call. An entry has at least
  // 30 characters, so 3000 of them give 90000 or more.
  ASSERT_GT(text.size(), 81920u);
  for (const FactoryRow& row : FactoryTable()) {
    SCOPED_TRACE(row.level);
    std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(row.level));
    const std::string stored = Encrypt(*encryptor, text, 16384);
    if (!row.needsWholeText) {
      std::string whole;
      ASSERT_TRUE(encryptor->Transform(whole, text));
      EXPECT_EQ(stored, whole);
      // The same encryptor has already handled the text twice, so equality here also shows that no
      // state is carried from one text to the next.
      EXPECT_EQ(Encrypt(*encryptor, text, 12), whole);
      // Level 0 is the only one in place that may leave the text as it was; an encryptor that did
      // nothing would otherwise pass the round trip.
      EXPECT_EQ(stored == text, row.level == 0);
    }
    const std::vector<uint8_t> header = encryptor->GetHeader();
    // Built from the header and not from the level number, because level 1 can only be decrypted
    // with the key its header carries.
    std::unique_ptr<ISAXDecryptor> decryptor(
        DecryptorFromLevelHeader(header.data(), header.size()));
    EXPECT_EQ(decryptor->GetLevel(), static_cast<int>(row.level));
    EXPECT_EQ(Decrypt(*decryptor, stored, 81920), text);
    EXPECT_EQ(Decrypt(*decryptor, stored, 4), text);
  }
}

// The array holds seven letters and the terminator, and the terminator is part of the 8 bytes
// passed. A refused call must leave them untouched, or the string comparison fails.
TEST(EncryptionLevels, AesRefusesInPlaceWork) {
  std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(7));
  std::unique_ptr<ISAXDecryptor> decryptor(CreateDecryptor(7));
  char bytes[8] = "abcdefg";
  EXPECT_FALSE(encryptor->EncryptInPlace(bytes, sizeof bytes));
  EXPECT_FALSE(decryptor->DecryptInPlace(bytes, sizeof bytes));
  EXPECT_STREQ(bytes, "abcdefg");
}

TEST(LevelHeader, HeaderFilesHoldExactlyTheHeader) {
  TempDir dir;
  for (const FactoryRow& row : FactoryTable()) {
    SCOPED_TRACE(row.level);
    std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(row.level));
    const std::string name = "blob_" + std::to_string(row.level);
    ASSERT_TRUE(encryptor->WriteHeaderFile(dir.WideFile(name).c_str()));
    // Read after the file was written: at level 1 the two agree only if the key stays the same for
    // the life of the encryptor instead of being drawn per call.
    const std::vector<uint8_t> header = encryptor->GetHeader();
    EXPECT_EQ(VyrSAX::testing::ReadFileBytes(dir.File(name)),
              std::string(header.begin(), header.end()));
    // A header file that cannot be created is reported, not passed over.
    EXPECT_FALSE(encryptor->WriteHeaderFile(dir.WideFile("missing/" + name).c_str()));
  }
}

struct HeaderRow {
  const char* name;
  std::vector<uint8_t> bytes;
  int level;  // -1: MDecrypt, -2: MDecryptUnknownLevel
};

// The length is checked against what the level needs: trailing bytes after level 6 are accepted,
// while level 1 with 7 bytes lacks one byte of its key. Three bytes cannot hold a level, so they
// count as damage and not as an unknown level.
TEST(LevelHeader, DecryptorsFromHeaderBytes) {
  const HeaderRow rows[] = {
      {"level 0", {0, 0, 0, 0}, 0},
      {"level 1 with key", {1, 0, 0, 0, 9, 8, 7, 6}, 1},
      {"level 4", {4, 0, 0, 0}, 4},
      {"level 6 with trailing bytes", {6, 0, 0, 0, 1, 2}, 6},
      {"level 7", {7, 0, 0, 0}, 7},
      {"level 8", {8, 0, 0, 0}, -2},
      {"negative level", {0xFF, 0xFF, 0xFF, 0xFF}, -2},
      {"empty", {}, -1},
      {"three bytes", {2, 0, 0}, -1},
      {"level 1 without its key", {1, 0, 0, 0, 9, 8, 7}, -1},
  };
  for (const HeaderRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.level == -1) {
      // For the empty row data() may be null, so the length has to be looked at before any byte is
      // read.
      EXPECT_THROW(DecryptorFromLevelHeader(row.bytes.data(), row.bytes.size()), E::MDecrypt);
    } else if (row.level == -2) {
      EXPECT_THROW(DecryptorFromLevelHeader(row.bytes.data(), row.bytes.size()),
                   E::MDecryptUnknownLevel);
    } else {
      std::unique_ptr<ISAXDecryptor> decryptor(
          DecryptorFromLevelHeader(row.bytes.data(), row.bytes.size()));
      EXPECT_EQ(decryptor->GetLevel(), row.level);
    }
  }
}

TEST(LevelHeader, ReadHeaderChecksTheLevelAndKeepsTheKeyOnRefusal) {
  std::unique_ptr<ISAXEncryptor> encryptor(CreateEncryptor(1));
  const std::vector<uint8_t> header = encryptor->GetHeader();
  std::string stored;
  encryptor->Transform(stored, "level one text");

  MSAXDecryptorVyr32 decryptor;
  ASSERT_TRUE(decryptor.ReadHeader(header.data(), header.size()));
  std::vector<uint8_t> wrong = header;
  // Changes only the level byte; the length and the key still fit level 1, so the level alone must
  // cause the refusal.
  wrong[0] = 2;
  EXPECT_FALSE(decryptor.ReadHeader(wrong.data(), wrong.size()));
  EXPECT_FALSE(decryptor.ReadHeader(header.data(), 7));
  std::string text;
  // Uses the decryptor after two refusals, the second with the right level but a cut key. The text
  // comes back only if neither disturbed the key read first.
  ASSERT_TRUE(decryptor.Transform(text, stored));
  EXPECT_EQ(text, "level one text");

  // Built directly for level 3. The class serves several levels, so it has to compare the header
  // with its own level and not merely with the range it covers.
  MSAXDecryptorVyr32Fixed fixed(3, 1234u);
  const uint8_t three[] = {3, 0, 0, 0};
  const uint8_t two[] = {2, 0, 0, 0};
  EXPECT_TRUE(fixed.ReadHeader(three, 4));
  EXPECT_FALSE(fixed.ReadHeader(two, 4));
  EXPECT_FALSE(fixed.ReadHeader(three, 3));
}

// Stands in for the zip archive: entries by name, read back in small pieces.
class FakeArchive {
 public:
  // ReadLevelHeader takes this class as well as a real MZipArchive, so the member names and
  // signatures here must keep fitting the calls it makes.
  struct Handle {
    std::string name;
    size_t at = 0;
  };

  Handle OpenEntry(const char* name) {
    // An absent entry is an exception, not an empty handle; ReadLevelHeader has to catch it to
    // treat an archive without a header as level 0.
    if (entries.count(name) == 0) throw Z::MFileNotFound(VyrSAX::Utf8ToWString(name));
    return Handle{name, 0};
  }

  int ReadFromEntry(Handle& handle, void* buffer, int length) {
    // Tested before the entry is looked at, so the failure does not depend on the stored bytes.
    if (failReads) return -1;
    const std::string& bytes = entries.at(handle.name);
    // Gives at most 3 bytes a call: an 8-byte header arrives as 3, 3, 2 and then 0 at the end. A
    // caller that reads once and expects the full length would see a short header. The position
    // grows by no more than what is left, so the subtraction cannot wrap.
    const size_t count = std::min({bytes.size() - handle.at, size_t{3}, size_t(length)});
    std::memcpy(buffer, bytes.data() + handle.at, count);
    handle.at += count;
    return static_cast<int>(count);
  }

  bool CloseEntry(Handle&) { return true; }

  std::map<std::string, std::string> entries;
  bool failReads = false;
};

TEST(LevelHeader, ReadLevelHeaderFromAnArchive) {
  FakeArchive archive;
  archive.entries["header.xml"] = "<Doc/>";
  std::unique_ptr<ISAXDecryptor> absent(ReadLevelHeader(archive));
  ASSERT_NE(absent, nullptr);
  const ISAXDecryptor& absentLevel = *absent;
  EXPECT_EQ(typeid(absentLevel), typeid(MSAXDecryptorDummy));

  // Level 1 in the first four bytes, then a 4-byte key. The length is given because the NUL bytes
  // would otherwise end the string after its first byte.
  archive.entries["blob_0000"] = std::string("\x01\x00\x00\x00\x78\x56\x34\x12", 8);
  std::unique_ptr<ISAXDecryptor> one(ReadLevelHeader(archive));
  EXPECT_EQ(one->GetLevel(), 1);

  archive.entries["blob_0000"] = std::string("\x05\x00\x00\x00", 4);
  std::unique_ptr<ISAXDecryptor> five(ReadLevelHeader(archive));
  ASSERT_NE(five, nullptr);
  const ISAXDecryptor& fiveLevel = *five;
  EXPECT_EQ(typeid(fiveLevel), typeid(MSAXDecryptorVyr32Fixed));
  EXPECT_EQ(five->GetLevel(), 5);

  archive.entries["blob_0000"] = std::string("\x08\x00\x00\x00", 4);
  EXPECT_THROW(ReadLevelHeader(archive), E::MDecryptUnknownLevel);

  // Level 1 followed by one of its four key bytes: the level is known, so the error is MDecrypt
  // and not the unknown level.
  archive.entries["blob_0000"] = std::string("\x01\x00\x00\x00\x78", 5);
  EXPECT_THROW(ReadLevelHeader(archive), E::MDecrypt);

  // The cut header is still stored, yet the error must now be MDeflate with the entry's name: a
  // failed read may not be mistaken for a header that is merely short.
  archive.failReads = true;
  try {
    ReadLevelHeader(archive);
    ADD_FAILURE() << "a failing read was passed over";
  } catch (const Z::MDeflate& error) {
    EXPECT_EQ(error.Detail, L"blob_0000");
  }
}

}  // namespace
}  // namespace VyrSDK::FileIO::Encryption
