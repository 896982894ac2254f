#pragma once

#include <array>
#include <cstdint>

// The keys built into the system, as one setting. Its default is the set of
// values compiled into EncryptionKeys.cpp; a program may replace it once at
// start-up, before any document is saved or loaded, with SetBuiltInKeys.
// Encryptors and decryptors read the setting when they are made.
//
// Levels 1 to 6 only obfuscate a document: anyone with this program can read
// it. Level 7 authenticates and encrypts, but with a key every copy of the
// program holds unless the setting is replaced.
namespace VyrSDK::FileIO::Crypto {

using AesKey = std::array<uint8_t, 32>;

struct BuiltInKeys {
  uint32_t ScrambleKeyA = 0;        // levels 2, 4, 5 and 6
  uint32_t ScrambleKeyB = 0;        // level 3
  std::array<AesKey, 4> AesKeys{};  // level 7 with KeyType 0 to 3
  AesKey DefaultAesKey{};           // level 7 with KeyType -1 (the parameters' own Key)
};

// The compiled-in values; stored documents depend on them.
const BuiltInKeys& CompiledInKeys();

// The current setting (a copy). Safe to call from any thread.
BuiltInKeys GetBuiltInKeys();
void SetBuiltInKeys(const BuiltInKeys& keys);

// Replaces the setting for its lifetime and restores the previous one (tests).
class ScopedBuiltInKeys {
 public:
  explicit ScopedBuiltInKeys(const BuiltInKeys& keys);
  ~ScopedBuiltInKeys();
  ScopedBuiltInKeys(const ScopedBuiltInKeys&) = delete;
  ScopedBuiltInKeys& operator=(const ScopedBuiltInKeys&) = delete;

 private:
  BuiltInKeys m_Previous;
};

}  // namespace VyrSDK::FileIO::Crypto
