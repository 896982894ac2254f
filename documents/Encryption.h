#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Encryptors and decryptors of document content, chosen by an encryption level
// number. Level 0 (MSAXEncryptorDummy / MSAXDecryptorDummy) leaves the content
// unchanged. Encryptors and decryptors are held in shared ownership and used by
// one writer or reader at a time.

namespace VyrSDK::FileIO::Crypto {

// Fixed when an encryptor or decryptor is made; never changed afterwards.
struct EncryptionParameters {
  virtual ~EncryptionParameters() = default;
  bool OutputCompressed = false;  // output is already compressed: store it without deflate
  bool NeedsWholeText = false;    // the whole text goes through Transform once
  int32_t Variant = 0;
  int32_t Level = 0;
};

}  // namespace VyrSDK::FileIO::Crypto

namespace VyrSDK::FileIO::Encryption {

using Crypto::EncryptionParameters;

class ISAXEncryptor {
 public:
  virtual ~ISAXEncryptor() = default;
  virtual bool IsOutputCompressed() = 0;
  virtual bool NeedsWholeText() = 0;
  // The whole text, encrypted, into `out`; true on success.
  virtual bool Transform(std::string& out, const std::string& in) = 0;
  // Encrypts a chunk in place, keeping its length (levels that do not need the whole text).
  virtual bool EncryptInPlace(void* buffer, size_t length) = 0;
  virtual int GetVariant() = 0;
  // The level header bytes (little-endian level, then level-specific data).
  virtual std::vector<uint8_t> GetHeader() = 0;
  // Creates the file `path` holding exactly GetHeader(); false when it cannot be written.
  virtual bool WriteHeaderFile(const wchar_t* path) = 0;
  virtual int GetLevel() = 0;
};

class ISAXDecryptor {
 public:
  virtual ~ISAXDecryptor() = default;
  virtual bool NeedsWholeText() = 0;
  // The whole text, decrypted; false when the content is rejected.
  virtual bool Transform(std::string& out, const std::string& in) = 0;
  virtual bool DecryptInPlace(void* buffer, size_t length) = 0;
  // Takes what the decryptor needs from the level header bytes.
  virtual bool ReadHeader(const void* header, size_t length) = 0;
  virtual int GetLevel() = 0;
};

// Holds the parameter record and answers the questions it decides.
class SAXEncryptorBase : public ISAXEncryptor {
 public:
  explicit SAXEncryptorBase(std::shared_ptr<const EncryptionParameters> parameters);
  bool IsOutputCompressed() override;
  bool NeedsWholeText() override;
  int GetVariant() override;
  int GetLevel() override;

 protected:
  std::shared_ptr<const EncryptionParameters> m_Parameters;
};

class SAXDecryptorBase : public ISAXDecryptor {
 public:
  explicit SAXDecryptorBase(std::shared_ptr<const EncryptionParameters> parameters);
  bool NeedsWholeText() override;
  int GetLevel() override;

 protected:
  std::shared_ptr<const EncryptionParameters> m_Parameters;
};

// Level 0: no encryption; the header is four zero bytes.
class MSAXEncryptorDummy : public SAXEncryptorBase {
 public:
  MSAXEncryptorDummy();
  bool Transform(std::string& out, const std::string& in) override;
  bool EncryptInPlace(void* buffer, size_t length) override;
  std::vector<uint8_t> GetHeader() override;
  bool WriteHeaderFile(const wchar_t* path) override;
};

class MSAXDecryptorDummy : public SAXDecryptorBase {
 public:
  MSAXDecryptorDummy();
  bool Transform(std::string& out, const std::string& in) override;
  bool DecryptInPlace(void* buffer, size_t length) override;
  bool ReadHeader(const void* header, size_t length) override;
};

}  // namespace VyrSDK::FileIO::Encryption
