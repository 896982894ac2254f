#pragma once

#include <cstddef>
#include <cstdint>

// The keyed word scrambler behind encryption levels 1 to 6. It is an
// invertible obfuscation of document bytes, not a cipher: it keeps a casual
// reader from seeing the text and nothing more. Every 4-byte word is
// transformed on its own, so a buffer handled in pieces whose lengths are
// multiples of 4 gives the same bytes as the whole buffer in one piece.
//
// The constants of the transform (ten per word width) are fixed in
// Scrambler.cpp and the built-in keys in EncryptionKeys.cpp; stored documents
// depend on their values.
namespace VyrSDK::FileIO::Encryption {

// One word of 32, 16 or 8 bits (the type chooses the width) with key `key`;
// all arithmetic is modulo 2^width. UnscrambleWord is the exact inverse.
uint32_t ScrambleWord(uint32_t word, uint32_t key);
uint16_t ScrambleWord(uint16_t word, uint32_t key);
uint8_t ScrambleWord(uint8_t word, uint32_t key);
uint32_t UnscrambleWord(uint32_t word, uint32_t key);
uint16_t UnscrambleWord(uint16_t word, uint32_t key);
uint8_t UnscrambleWord(uint8_t word, uint32_t key);

// In place, any address and length: length / 4 little-endian 32-bit words,
// then a tail of 1 byte (8-bit word), 2 bytes (one little-endian 16-bit word)
// or 3 bytes (a 16-bit word, then an 8-bit word). Allocates nothing.
void ScrambleBuffer(void* buffer, size_t length, uint32_t key);
void UnscrambleBuffer(void* buffer, size_t length, uint32_t key);

}  // namespace VyrSDK::FileIO::Encryption
