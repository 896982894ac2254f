/*
 * Checks the scrambler at two levels: single words of 8, 16 and 32 bits, and whole buffers
 * scrambled in place. Fixed vectors tie the output to exact bytes, round trips show that
 * unscrambling undoes scrambling under the same key, and the last test derives the buffer form
 * from the word form. A buffer is taken as 32-bit words, then a 16-bit and an 8-bit tail as its
 * length requires, so its size never changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "documents/EncryptionKeys.h"
#include "documents/Scrambler.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

// Two lower-case digits per byte, high nibble first. The unsigned loop variable keeps bytes from
// 0x80 up from becoming negative indexes into the digits.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Takes the text by value, because the buffer is scrambled in place and callers go on using their
// own string.
std::string Scrambled(std::string text, uint32_t key) {
  ScrambleBuffer(text.data(), text.size(), key);
  return text;
}

// Golden vectors from an independent implementation of the word rounds. They
// pin the thirty constants and keys A and B: a change to any of them breaks
// every stored document, and one of these rows.
struct GoldenRow {
  const char* name;
  uint32_t key;
  std::string text;
  // Two digits per byte of text, as scrambling keeps the length: the 33 bytes of xml give 66
  // digits.
  const char* hex;
};

TEST(Scrambler, GoldenVectors) {
  const std::string xml = R"(<?xml version="1.0"?><Doc a="1"/>)";  // 8 words and one byte
  const Crypto::BuiltInKeys& keys = Crypto::CompiledInKeys();
  const GoldenRow rows[] = {
      {"key A", keys.ScrambleKeyA, xml,
       "af755786f8307b84bcc3f76369bd143ac5ca0ea6ef4b0faa9be81371f779b4bd41"},
      {"key B", keys.ScrambleKeyB, xml,
       "bb3dd5fec67cbffddfe24f508d79bb23079fc4d290b6b4d8573768479ac757ca22"},
      {"even key", 0x12345678u, xml,
       "4ce5c6802902c7832304b660dcf4683b772bdda13e8db7ae94fc4773f11ddbbb60"},
      {"zero key", 0u, xml, "2211839861d4d89b8809d86e239dca3e9a01adbf9f1495b7dd95727c0627b5ab71"},
      {"word and 16-bit tail", keys.ScrambleKeyA, "Vorpex", "6ff17ee742b9"},
      {"16-bit and 8-bit tail", keys.ScrambleKeyA, "abc", "8671d0"},
  };
  for (const GoldenRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Hex(Scrambled(row.text, row.key)), row.hex);
  }
  // The key values are pinned apart from the vectors, so a failure shows whether a key or the
  // rounds changed.
  EXPECT_EQ(keys.ScrambleKeyA, 0xE9D33CBDu);
  EXPECT_EQ(keys.ScrambleKeyB, 0x4521813Au);
  // The type of the first argument selects the width, hence the explicit types on these literals.
  EXPECT_EQ(ScrambleWord(uint32_t{0}, keys.ScrambleKeyA), 0xE9DDE496u);
  EXPECT_EQ(ScrambleWord(uint32_t{0xFFFFFFFFu}, 0x12345678u), 0x3ADB1F9Bu);
  EXPECT_EQ(ScrambleWord(uint16_t{0x1234}, keys.ScrambleKeyA), 0x6410);
  EXPECT_EQ(ScrambleWord(uint8_t{0x7F}, keys.ScrambleKeyB), 0x3E);
  // Only the low byte of the key counts at 8 bits: 0x100 is an even key there.
  EXPECT_EQ(ScrambleWord(uint8_t{0x7F}, 0x100u), 0x6D);
}

// Each width is a bijection for a key, and its inverse undoes it; checked
// exhaustively at 8 and 16 bits and on a sample at 32.
TEST(Scrambler, WordsAreBijectionsAndUnscrambleInvertsThem) {
  for (uint32_t key : {0u, 1u, 0xE9D33CBDu, 0x4521813Au, 0xFFFFFFFFu}) {
    SCOPED_TRACE(key);
    std::vector<bool> seen8(256), seen16(65536);
    for (uint32_t x = 0; x < 65536; ++x) {
      const uint16_t y = ScrambleWord(static_cast<uint16_t>(x), key);
      // 65536 inputs without a repeated result must fill all 65536 values, so this check alone
      // proves the bijection.
      ASSERT_FALSE(seen16[y]);
      seen16[y] = true;
      ASSERT_EQ(UnscrambleWord(y, key), x);
      if (x < 256) {
        const uint8_t b = ScrambleWord(static_cast<uint8_t>(x), key);
        ASSERT_FALSE(seen8[b]);
        seen8[b] = true;
        ASSERT_EQ(UnscrambleWord(b, key), x);
      }
    }
    // Seeded with the key, so a failing sample comes back on the next run.
    std::mt19937 random(key);
    for (int i = 0; i < 20000; ++i) {
      const uint32_t x = random();
      ASSERT_EQ(UnscrambleWord(ScrambleWord(x, key), key), x);
    }
  }
}

TEST(Scrambler, BufferRoundTripsEveryLengthAtAnyAlignment) {
  std::mt19937 random(7);
  // The furthest byte touched is the guard at offset 3 + length, below 1204 even for a length of
  // 1200.
  std::vector<uint8_t> storage(1200 + 8);
  for (size_t offset = 0; offset < 4; ++offset) {
    // Lengths 0 to 40 one by one, covering each tail after several word counts, then steps of 37:
    // 77, 114 and on to 1187.
    for (size_t length = 0; length <= 1200; length += (length < 40 ? 1 : 37)) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      uint8_t* buffer = storage.data() + offset;
      for (size_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(random());
      const std::vector<uint8_t> original(buffer, buffer + length);
      // A marker just past the end; it must survive both calls, which shows that neither writes
      // beyond the length.
      const uint8_t guard = buffer[length] = 0xA5;
      ScrambleBuffer(buffer, length, 0xE9D33CBDu);
      // An empty buffer cannot change, and a narrow word may map to itself, so a difference is
      // only expected from one full word on.
      if (length >= 4) {
        EXPECT_NE(std::vector<uint8_t>(buffer, buffer + length), original);
      }
      UnscrambleBuffer(buffer, length, 0xE9D33CBDu);
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), original);
      EXPECT_EQ(buffer[length], guard);
    }
  }
}

TEST(Scrambler, WordsAreIndependentOfPositionAndTailsUseNarrowForms) {
  const uint32_t key = 0x0BADF00Du;
  const std::string scrambled = Scrambled("WORDWORDWORDWORD", key);
  // Equal words scramble alike wherever they stand, since neither position nor preceding data
  // enters the result.
  for (size_t i = 4; i < 16; i += 4) EXPECT_EQ(scrambled.substr(i, 4), scrambled.substr(0, 4));

  const uint8_t one = ScrambleWord(uint8_t{'a'}, key);
  // The tail is read low byte first: "ab" is the word 0x6261, and its result is stored in the same
  // order.
  const uint16_t two = ScrambleWord(static_cast<uint16_t>('a' | 'b' << 8), key);
  const uint8_t third = ScrambleWord(uint8_t{'c'}, key);
  EXPECT_EQ(Scrambled("a", key), std::string(1, static_cast<char>(one)));
  EXPECT_EQ(Scrambled("ab", key),
            std::string({static_cast<char>(two & 0xFF), static_cast<char>(two >> 8)}));
  EXPECT_EQ(Scrambled("abc", key), std::string({static_cast<char>(two & 0xFF),
                                                static_cast<char>(two >> 8),
                                                static_cast<char>(third)}));
  // A word-multiple prefix scrambles the same alone and inside a longer buffer.
  EXPECT_EQ(Scrambled("WORDabc", key).substr(0, 4), scrambled.substr(0, 4));
}

}  // namespace
}  // namespace VyrSDK::FileIO::Encryption
