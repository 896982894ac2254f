/*
 * Checks AES-GCM sealing of compressed records and the zlib helpers beneath it. A sealed record is
 * a 12-byte IV, then the encrypted record, then the tag; the record inside is a zero word, the
 * text length and a zlib stream. The tests cover round trips, damage and truncation, key choice,
 * the name bound in as associated data, and agreement with Python. Records that EncryptAes cannot
 * produce are put together by Record and sealed by Seal, so that they pass the tag check and reach
 * the length checks. MemoryContent feeds the same bytes to the two-pass reader, whose verdict is
 * compared with that of DecryptAes.
 */
#include "documents/AesEncryption.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "documents/tests/support/DocumentsTestSupport.h"

namespace VyrSDK::FileIO::Crypto {
namespace {

using VyrSAX::testing::ReadFileBytes;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::WriteFileBytes;

// Takes two digits per byte, so an odd last digit is dropped: "0a1" gives the single byte 0x0a.
// Writing the bound as i + 1 < size keeps an empty string from wrapping around, as size() - 1
// would.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes. Each byte is the low 8 bits of one draw, which leaves deflate nothing to shorten.
std::string RandomText(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(length, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// Takes a plain integer rather than EKeyType so that tests can pass values outside the
// enumeration.
AESEncryptionParameters WithKeyType(int32_t keyType) {
  AESEncryptionParameters parameters;
  parameters.KeyType = keyType;
  return parameters;
}

// What sealing adds around the zlib stream: 12 + 8 + 16 = 36 bytes.
constexpr size_t kOverhead = kAesIvLength + kCompressedRecordPrefix + kAesTagLength;
// The built-in default key, as it is compiled in.
const char* const kDefaultKeyHex =
    "41baa53096d6a60d602d8200b524cec7e52e45db004200a85bd90d12799c0f0d";

TEST(AesLevel, RoundTripsTextsForEveryKeyType) {
  // An empty text, a short one, one that does not compress and is longer than a single stored
  // deflate block (65535 bytes at most), and a long run that compresses well.
  const std::string texts[] = {"", "<Doc/>", RandomText(200000, 1),
                               std::string(100000, 'a') + "<Parameters/>"};
  for (int32_t keyType = -1; keyType <= 3; ++keyType) {
    const AESEncryptionParameters parameters = WithKeyType(keyType);
    for (const std::string& text : texts) {
      SCOPED_TRACE(testing::Message() << "key type " << keyType << " length " << text.size());
      // Declared inside the loop so that no result of an earlier round can pass for this one's.
      std::string sealed, back;
      ASSERT_TRUE(EncryptAes(sealed, text, parameters));
      ASSERT_TRUE(DecryptAes(back, sealed, parameters));
      EXPECT_EQ(back, text);
    }
  }
}

// Compression level 0 stores the text, so the record is a little longer than
// it: zlib's 2-byte header, 5 bytes per stored block, the 4-byte Adler-32.
TEST(AesLevel, StoredBlocksAtCompressionLevelZero) {
  const AESEncryptionParameters parameters;
  std::string sealed;
  ASSERT_TRUE(EncryptAes(sealed, "", parameters));
  // Even an empty text costs one stored block: 2 + 5 + 0 + 4 = 11 bytes.
  EXPECT_EQ(sealed.size(), kOverhead + 11);
  ASSERT_TRUE(EncryptAes(sealed, RandomText(1000, 2), parameters));
  EXPECT_EQ(sealed.size(), kOverhead + 2 + 5 + 1000 + 4);
}

// A fixed IV under a fixed key reused the GCM nonce on every document.
TEST(AesLevel, EveryEncryptionDrawsItsOwnNonce) {
  const AESEncryptionParameters parameters;
  std::vector<std::string> ivs;
  for (int i = 0; i < 16; ++i) {
    std::string sealed, back;
    ASSERT_TRUE(EncryptAes(sealed, "same text", parameters));
    ASSERT_TRUE(DecryptAes(back, sealed, parameters));
    // The IV is read from the front of the record itself, the same bytes DecryptAes has just
    // worked from.
    ivs.push_back(sealed.substr(0, kAesIvLength));
  }
  // std::unique drops only neighbouring duplicates, so the sort has to come first. It returns
  // end() exactly when all 16 IVs differ.
  std::sort(ivs.begin(), ivs.end());
  EXPECT_EQ(std::unique(ivs.begin(), ivs.end()), ivs.end());
}

TEST(AesLevel, AnyChangedByteOrTruncationIsRejected) {
  const AESEncryptionParameters parameters;
  std::string sealed, back;
  ASSERT_TRUE(EncryptAes(sealed, "<Parameters a=\"1\"/>", parameters));
  // One pass covers the IV, the ciphertext and the tag. The truncations run from the empty string
  // (i = 0) to a record lacking just its last byte.
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(i);
    std::string damaged = sealed;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
    EXPECT_FALSE(DecryptAes(back, damaged, parameters));
    EXPECT_FALSE(DecryptAes(back, sealed.substr(0, i), parameters));
  }
  // The intact record fails under another key. Opening it under the right one afterwards shows
  // that the refusals above came from the damage and not from a record that never opened.
  EXPECT_FALSE(DecryptAes(back, sealed, WithKeyType(0)));
  EXPECT_TRUE(DecryptAes(back, sealed, parameters));
}

TEST(AesLevel, KeyTypesOutsideTheTableThrow) {
  std::string out;
  // -2 and 4 lie just outside the accepted range of -1 to 3; the two extremes would expose
  // arithmetic that overflows before the range check. The minimum is written as a subtraction
  // because 2147483648 does not fit an int, and the list needs a single element type.
  for (int32_t keyType : {-2, 4, 1000, -2147483647 - 1, 2147483647}) {
    SCOPED_TRACE(keyType);
    EXPECT_THROW(EncryptAes(out, "x", WithKeyType(keyType)), std::out_of_range);
    // 64 bytes is more than the 36 of overhead, so the input is not too short to be a record. A
    // bad key type must throw, not return false as damaged data does.
    EXPECT_THROW(DecryptAes(out, std::string(64, 'x'), WithKeyType(keyType)), std::out_of_range);
  }
  // kOwnKey is a valid setting for EncryptAes but has no entry among the built-in keys.
  // std::out_of_range derives from std::logic_error, so either type satisfies these two checks.
  EXPECT_THROW(GetBuiltInAesKey(kOwnKey), std::logic_error);
  EXPECT_THROW(GetBuiltInAesKey(static_cast<EKeyType>(4)), std::logic_error);
}

// Records sealed once by an independent implementation (python's
// cryptography package) with a fixed IV. They pin the default key and the
// four built-in keys: changing one makes these, and stored documents, unreadable.
TEST(AesLevel, GoldenRecordsOfTheBuiltInKeys) {
  const struct {
    int32_t keyType;
    const char* text;
    const char* hex;
  } rows[] = {
      {-1, "<Doc key=\"own\"/>",
       "000102030405060708090a0b87194d6116ea5ecf0890d36be4ef4032a29a9e6b5d5d4d2e9b4d9533caeddf940862"
       "4b7efc3fe59f40075df598740874"},
      {0, "<Doc key=\"0\"/>",
       "000102030405060708090a0b4d259e02b7a5a9f7221fa4e864a7a9c1b071bd519ebf548f182512acbb0e73ed2c6a"
       "59df60aab085f75359a9f5c3"},
      {1, "<Doc key=\"1\"/>",
       "000102030405060708090a0b066e740f20baf7a241f29e4ee2f3130158e95513ce1c9a9483678bf63af8612a3869"
       "3b135e67e4721b678459203c"},
      {2, "<Doc key=\"2\"/>",
       "000102030405060708090a0b6a86af1c04c4d067af66218f14b5ec80796530d341e42db75286dce730b7fef3f665"
       "fe8d4d5c76d60632d972001d"},
      {3, "<Doc key=\"3\"/>",
       "000102030405060708090a0b1caad842d7b247871062bc7bdff6acc4b4291f6ed484854f6d574d4eebd4c80a9751"
       "30120947dc4a5b5e0fc9a0dd"},
  };
  // Only decryption can be compared with fixed bytes, since EncryptAes draws a new IV on each
  // call.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keyType);
    std::string text;
    ASSERT_TRUE(DecryptAes(text, FromHex(row.hex), WithKeyType(row.keyType)));
    EXPECT_EQ(text, row.text);
  }
}

TEST(AesLevel, KeysComeFromTheSetting) {
  std::string sealed, back;
  // Sealed before the keys are replaced, so the record depends on the compiled-in default key.
  ASSERT_TRUE(EncryptAes(sealed, "text", AESEncryptionParameters()));
  BuiltInKeys keys = GetBuiltInKeys();
  // One bit is flipped in the first byte of the default key and one in the last byte of built-in
  // key 2, which is enough to make each a different key.
  keys.DefaultAesKey[0] ^= 1;
  keys.AesKeys[2][31] ^= 1;
  ScopedBuiltInKeys scope(keys);
  // The parameters are constructed anew here because the default key is taken up when they are
  // built; a set made before the scope would not show the change.
  EXPECT_FALSE(DecryptAes(back, sealed, AESEncryptionParameters()));
  EXPECT_EQ(GetBuiltInAesKey(kBuiltInKey2), keys.AesKeys[2]);
  EXPECT_NE(GetBuiltInAesKey(kBuiltInKey2), CompiledInKeys().AesKeys[2]);
}

// Python opens our record and checks its prefix and zlib stream, then seals
// the reversed text under a fresh IV for us to open. Exit code 77: no
// cryptography package.
constexpr int kNoPythonModule = 77;
constexpr int kNoPython = 127;  // the shell found no python3
// Arguments: key in hex, our record, file for the opened text, file for Python's record, record
// name. AESGCM expects the tag at the end of the ciphertext, hence sealed[12:] whole. A failed
// assert or decryption exits with 1, which stays distinct from the codes 77 and 127 that mean
// skip.
const char* const kPythonCheck = R"(import os, struct, sys, zlib
try:
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
except ImportError:
    sys.exit(77)
aes = AESGCM(bytes.fromhex(sys.argv[1]))
name = sys.argv[5].encode()
sealed = open(sys.argv[2], 'rb').read()
record = aes.decrypt(sealed[:12], sealed[12:], name)
zero, n = struct.unpack('<II', record[:8])
text = zlib.decompress(record[8:])
assert zero == 0 and n == len(text)
open(sys.argv[3], 'wb').write(text)
back = text[::-1]
iv = os.urandom(12)
record = struct.pack('<II', 0, len(back)) + zlib.compress(back, 6)
open(sys.argv[4], 'wb').write(iv + aes.encrypt(iv, record, name))
)";

// One shell word whatever the path holds (blanks, quotes, $).
std::string ShellQuoted(const std::string& text) {
  // Inside single quotes the shell treats nothing as special except the closing quote. Each quote
  // in the text therefore closes the word, adds an escaped quote and reopens it: a'b becomes
  // 'a'\''b'.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TEST(AesLevel, RecordsMatchAnIndependentImplementation) {
  TempDir dir;
  const std::string text = "<Parameters>" + std::string(3000, 'p') + "</Parameters>";
  AESEncryptionParameters parameters;
  // A level above 0 makes Python inflate really compressed data instead of stored blocks.
  parameters.CompressionLevel = 6;
  std::string sealed;
  // The name the record is stored under is its associated data.
  ASSERT_TRUE(EncryptAes(sealed, text, parameters, "header.xml"));
  WriteFileBytes(dir.File("check.py"), kPythonCheck);
  WriteFileBytes(dir.File("ours"), sealed);
  const std::string command = "python3 " + ShellQuoted(dir.File("check.py")) + " " + kDefaultKeyHex + " " +
                              ShellQuoted(dir.File("ours")) + " " + ShellQuoted(dir.File("text")) + " " +
                              ShellQuoted(dir.File("theirs")) + " header.xml 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // Only these two codes skip the test; any other nonzero exit is a mismatch and fails at the
  // assertion below.
  if (WEXITSTATUS(status) == kNoPython || WEXITSTATUS(status) == kNoPythonModule) {
    GTEST_SKIP() << "python3 with the cryptography package is not available";
  }
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("text")), text);
  std::string back;
  ASSERT_TRUE(DecryptAes(back, ReadFileBytes(dir.File("theirs")), parameters, "header.xml"));
  // The text comes back reversed, so a copy of our own record could not pass for Python's.
  EXPECT_EQ(back, std::string(text.rbegin(), text.rend()));
}

TEST(AesLevel, ARecordOpensOnlyUnderTheNameItWasSealedFor) {
  const AESEncryptionParameters parameters;
  // The empty name is a name like the others and does not act as a wildcard, in either direction.
  // Names are compared byte by byte, so a change of case is refused too.
  const struct {
    const char* sealedFor;
    const char* openedAs;
    bool opens;
  } rows[] = {
      {"blob_0001", "blob_0001", true}, {"blob_0001", "blob_0002", false}, {"blob_0001", "", false},
      {"", "", true},                   {"", "header.xml", false},         {"header.xml", "HEADER.XML", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.sealedFor) + " -> " + row.openedAs);
    std::string sealed, back;
    ASSERT_TRUE(EncryptAes(sealed, "<Blob/>", parameters, row.sealedFor));
    EXPECT_EQ(DecryptAes(back, sealed, parameters, row.openedAs), row.opens);
    EXPECT_EQ(back, row.opens ? "<Blob/>" : "");
  }
}

// Writes both words in little-endian order whatever the host: n = 5001 (0x1389) is stored as 89 13
// 00 00. Neither value is checked against the stream, which lets callers state a false length.
std::string Record(uint32_t zero, uint32_t n, const std::string& stream) {
  std::string record(8, '\0');
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<char>(zero >> (8 * i));
    record[4 + i] = static_cast<char>(n >> (8 * i));
  }
  return record + stream;
}

TEST(CompressedRecord, LengthFieldMustMatchTheStream) {
  const std::string text = RandomText(5000, 3);
  std::string record, out;
  ASSERT_TRUE(DeflateWithLength(record, text.data(), static_cast<uint32_t>(text.size()), 9));
  ASSERT_TRUE(InflateWithLength(out, record));
  EXPECT_EQ(out, text);
  const std::string stream = record.substr(8);
  // Cutting 5 bytes takes the 4-byte Adler-32 and one byte of the deflate data. The prefix-only
  // row is refused although it states length 0, because even an empty text has a zlib stream.
  const struct {
    const char* name;
    std::string record;
  } rejected[] = {
      {"shorter than the prefix", record.substr(0, 7)},
      {"stream ends before the stated length", Record(0, 5001, stream)},
      {"stream longer than the stated length", Record(0, 4999, stream)},
      {"length no stream of this size can hold", Record(0, 0xFFFFFFFFu, stream)},
      {"stream cut short", record.substr(0, record.size() - 5)},
      {"damaged stream", Record(0, 5000, "\x78\x9c garbage")},
      {"prefix only", Record(0, 0, "")},
  };
  for (const auto& row : rejected) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(InflateWithLength(out, row.record));
    // Before the first row `out` still holds the text opened above, so this also shows that a
    // refusal clears earlier output.
    EXPECT_TRUE(out.empty());
  }
}

// A stored record read piece by piece; `changeAt`, when set, flips that
// byte from the second pass on (the content changed between the passes).
class MemoryContent : public Encryption::IStoredContent {
 public:
  explicit MemoryContent(std::string bytes, long changeAt = -1) : m_Bytes(std::move(bytes)), m_ChangeAt(changeAt) {}
  uint64_t Size() override { return m_Bytes.size(); }
  // Passes are counted by calls to this method, so the first pass must begin with a rewind as
  // well. The byte is flipped once, at the second call, and stays changed.
  void Rewind() override {
    m_Position = 0;
    if (++m_Passes == 2 && m_ChangeAt >= 0) m_Bytes[static_cast<size_t>(m_ChangeAt)] ^= 0x01;
  }
  bool Read(void* buffer, size_t count) override {
    // Compared with what remains, as m_Position + count could overflow. A read is all or nothing:
    // when it fails, the position and the buffer stay as they were.
    if (count > m_Bytes.size() - m_Position) return false;
    std::memcpy(buffer, m_Bytes.data() + m_Position, count);
    m_Position += count;
    return true;
  }

 private:
  std::string m_Bytes;
  long m_ChangeAt;
  size_t m_Position = 0;
  int m_Passes = 0;
};

// `record` sealed as EncryptAes seals its compressed record, whatever it holds.
std::string Seal(const std::string& record, const std::string& name) {
  const AESEncryptionParameters parameters;
  std::string sealed(kAesIvLength + record.size() + kAesTagLength, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
  // The same IV on every call (1, 38, 75 and so on, modulo 256), so the sealed bytes are identical
  // in each run.
  for (size_t i = 0; i < kAesIvLength; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 1);
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(parameters.Key.data(), parameters.Key.size(), bytes, kAesIvLength);
  cipher.EncryptAndAuthenticate(bytes + kAesIvLength, bytes + kAesIvLength + record.size(), kAesTagLength, bytes,
                                kAesIvLength, reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                                reinterpret_cast<const uint8_t*>(record.data()), record.size());
  return sealed;
}

// Read in two passes without being held, a record is accepted and refused
// exactly as whole: changed bytes, another name, a record cut short, a
// compressed record whose stream does not fill its stated length, and
// content that changed between the passes are refused; texts longer than
// the pieces it is read in come back whole.
TEST(AesLevel, StreamedDecryptionAgreesWithWholeDecryption) {
  const AESEncryptionParameters parameters;
  // Both texts are 3 MiB or more, so reading and inflating have to cross many piece boundaries.
  const std::string large = RandomText(3 << 20, 5);
  const std::string text = "<Parameters>" + std::string(3 << 20, 'p') + "</Parameters>";
  std::string record;
  ASSERT_TRUE(DeflateWithLength(record, text.data(), static_cast<uint32_t>(text.size()), 9));
  const std::string stream = record.substr(8);
  struct Row {
    std::string label;
    std::string sealed;
    std::string openedAs;
    long changeAt;
  };
  std::vector<Row> rows;
  for (const std::string* plain : {&large, &text}) {
    std::string sealed;
    ASSERT_TRUE(EncryptAes(sealed, *plain, parameters, "blob_0001"));
    const std::string size = std::to_string(plain->size());
    rows.push_back({"text of " + size, sealed, "blob_0001", -1});
    rows.push_back({"text of " + size + " under another name", sealed, "blob_0002", -1});
    rows.push_back({"text of " + size + " cut short", sealed.substr(0, sealed.size() - 1), "blob_0001", -1});
    // The first byte of the IV, the lowest byte of the encrypted length field, the middle of the
    // ciphertext and the last byte of the tag. Changing the tag between the passes leaves the text
    // itself intact, so only checking the tag against the changed bytes can refuse it.
    for (const size_t at : {size_t{0}, kAesIvLength + 4, sealed.size() / 2, sealed.size() - 1}) {
      std::string damaged = sealed;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
      rows.push_back({"text of " + size + ", byte " + std::to_string(at) + " changed", damaged, "blob_0001", -1});
      rows.push_back({"text of " + size + ", byte " + std::to_string(at) + " changed between the passes", sealed,
                      "blob_0001", static_cast<long>(at)});
    }
  }
  std::string empty;
  ASSERT_TRUE(EncryptAes(empty, "", parameters, "e"));
  rows.push_back({"empty text", empty, "e", -1});
  rows.push_back({"tag only", empty.substr(empty.size() - kAesTagLength), "e", -1});
  // From here on the rows carry a valid tag, so authentication alone cannot refuse them; the
  // prefix and the stream have to be checked.
  rows.push_back({"stream ends before the stated length", Seal(Record(0, text.size() + 1, stream), "s"), "s", -1});
  rows.push_back({"stream longer than the stated length", Seal(Record(0, text.size() - 1, stream), "s"), "s", -1});
  rows.push_back({"length no stream of this size can hold", Seal(Record(0, 0xFFFFFFFFu, stream), "s"), "s", -1});
  rows.push_back({"damaged stream", Seal(Record(0, 5000, "\x78\x9c garbage"), "s"), "s", -1});
  rows.push_back({"prefix only", Seal(Record(0, 0, ""), "s"), "s", -1});
  rows.push_back({"shorter than the prefix", Seal(std::string(7, '\0'), "s"), "s", -1});

  int opened = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string whole;
    // DecryptAes gets the unchanged bytes even in rows whose content changes between passes. Those
    // rows are therefore set to "must not open" by hand.
    const bool opens = DecryptAes(whole, row.sealed, parameters, row.openedAs) && row.changeAt < 0;
    MemoryContent content(row.sealed, row.changeAt);
    uint32_t length = 0;
    const bool authentic = AuthenticateAesRecord(content, parameters, row.openedAs, length);
    // The first pass supplies the length that sizes the buffer for the second. Either pass may be
    // the one that refuses, as only the combined result is compared.
    std::string streamed(authentic ? length : 0, '\0');
    const bool inflated = authentic && InflateAesRecord(content, parameters, row.openedAs, streamed.data(), length);
    EXPECT_EQ(inflated, opens);
    if (opens) {
      ++opened;
      // EXPECT_TRUE on the comparison reports a size on failure, where EXPECT_EQ would print
      // megabytes of text.
      EXPECT_TRUE(streamed == whole) << streamed.size() << " bytes";
    }
  }
  // Without this count the test would also pass if both ways of reading refused everything.
  EXPECT_EQ(opened, 3);  // the two texts and the empty one
}

// A compression that cannot complete used to leave a record of full bound
// length that no reader could open; now the save fails.
TEST(CompressedRecord, FailedCompressionFailsTheSave) {
  // The old content shows that a failure empties the output. 42 lies outside zlib's levels of -1
  // to 9, so compression cannot start.
  std::string record = "old";
  EXPECT_FALSE(DeflateWithLength(record, "abc", 3, 42));
  EXPECT_TRUE(record.empty());
  AESEncryptionParameters parameters;
  parameters.CompressionLevel = 42;
  std::string sealed = "old";
  EXPECT_FALSE(EncryptAes(sealed, "abc", parameters));
  EXPECT_TRUE(sealed.empty());
}

TEST(DeflateHelpers, CompressAndUncompressNeedExactlyTheRoom) {
  const std::string text = std::string(20000, 'z') + RandomText(3000, 4);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(CompressBuffer(packed, text.data(), static_cast<uint32_t>(text.size()), 6));
  EXPECT_LT(packed.size(), text.size());
  // One byte more than the text, so the call that claims size + 1 still stays inside the buffer.
  std::vector<char> room(text.size() + 1, '\0');
  const uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_TRUE(UncompressBuffer(room.data(), size, packed.data(), packed.size()));
  EXPECT_EQ(std::string(room.data(), text.size()), text);
  // The stated size must match exactly: one byte too few or too many is refused, as is empty input
  // or a stream missing the last byte of its checksum.
  EXPECT_FALSE(UncompressBuffer(room.data(), size - 1, packed.data(), packed.size()));
  EXPECT_FALSE(UncompressBuffer(room.data(), size + 1, packed.data(), packed.size()));
  EXPECT_FALSE(UncompressBuffer(room.data(), size, packed.data(), 0));
  EXPECT_FALSE(UncompressBuffer(room.data(), size, packed.data(), packed.size() - 1));

  std::vector<uint8_t> empty;
  ASSERT_TRUE(CompressBuffer(empty, "", 0, 0));
  // An empty text needs no room, so a null destination with size 0 is accepted, while the stream
  // itself must still be valid.
  EXPECT_TRUE(UncompressBuffer(nullptr, 0, empty.data(), empty.size()));

  // `packed` still holds the earlier stream here; a failure must drop its contents and release its
  // memory too.
  EXPECT_FALSE(CompressBuffer(packed, text.data(), size, 42));
  EXPECT_TRUE(packed.empty());
  EXPECT_EQ(packed.capacity(), 0u);
}

}  // namespace
}  // namespace VyrSDK::FileIO::Crypto
