#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"

// Encryptors and decryptors of document content, chosen by an encryption level
// number. Level 0 (MSAXEncryptorDummy / MSAXDecryptorDummy) leaves the content
// unchanged; levels 1 to 6 scramble it with a 32-bit key (obfuscation only,
// see Scrambler.h); level 7 deflates, encrypts and authenticates it with
// AES-256-GCM (AesEncryption.h). Encryptors and decryptors are held in shared
// ownership and used by one writer or reader at a time.
//
// Level header, stored beside the document ("blob_0000"), little-endian:
//   offset 0, 4 bytes: level, int32
//   offset 4, 4 bytes: level 1 only, the document's key, uint32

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

// Content handed over piece by piece, in order: each call gives the next
// piece, whose bytes stay valid until the next call, and answers its length;
// 0 once everything has been given.
using PieceSource = std::function<size_t(const uint8_t*& piece)>;
// Takes content piece by piece, in order.
using PieceSink = std::function<void(const uint8_t* piece, size_t length)>;

// Stored content (a zip entry, an SQLite blob part) read front to back, as
// often as asked, without being held whole.
class IStoredContent {
 public:
  virtual ~IStoredContent() = default;
  // Bytes of the content as stored (a zip entry: the size it declares).
  virtual uint64_t Size() = 0;
  // Back to the first byte.
  virtual void Rewind() = 0;
  // The next `count` bytes; false when fewer are left. Errors of the store
  // are raised as the store raises them.
  virtual bool Read(void* buffer, size_t count) = 0;
};

class ISAXEncryptor {
 public:
  virtual ~ISAXEncryptor() = default;
  virtual bool IsOutputCompressed() = 0;
  virtual bool NeedsWholeText() = 0;
  // The whole text, encrypted, into `out`; true on success.
  virtual bool Transform(std::string& out, const std::string& in) = 0;
  // The whole content stored under the entry or blob name `name`, encrypted.
  // A level that authenticates (7) binds the content to the name: it reads
  // back under that name only. The other levels: Transform.
  virtual bool TransformEntry(std::string& out, const std::string& in, const std::string& name) {
    (void)name;
    return Transform(out, in);
  }
  // TransformEntry over content that is not held whole: `in` hands over its
  // `length` bytes, `out` takes the stored form as it is made. A level that
  // can (7) holds no more than a few buffers of its own; the others gather
  // the content and call TransformEntry. False as TransformEntry, and when
  // `in` ends before `length` bytes; what `out` took is then no content.
  // What `in` or `out` raise passes.
  virtual bool TransformEntryPieces(uint64_t length, const PieceSource& in, const PieceSink& out,
                                    const std::string& name);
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
  // The whole content stored under the entry or blob name `name`,
  // decrypted; false when it is rejected, at level 7 also when it was stored
  // under another name. A level whose stored form is deflated (7) checks the
  // length the authenticated content states before inflating it: more than
  // `maxLength` bytes raise MSAXError::MDocumentLimit. The other levels:
  // Transform (the output is as long as the input).
  virtual bool TransformEntry(std::string& out, const std::string& in, const std::string& name,
                              uint64_t maxLength) {
    (void)name;
    (void)maxLength;
    return Transform(out, in);
  }
  // TransformEntry over content it does not hold, in two passes. CheckEntry
  // answers the length of what the content decrypts to, and `maxLength`
  // bounds it as in TransformEntry; a level that authenticates (7) reads
  // the content through first and refuses here what TransformEntry would
  // refuse, so nothing need be allocated for content that is rejected, and
  // judges the stored size against `maxLength` before it reads a byte.
  // DecryptEntry then writes exactly `length` bytes, CheckEntry's answer,
  // to `out`. Both are false when the content is rejected. The other
  // levels read the content whole and hand it to TransformEntry, in both.
  virtual bool CheckEntry(IStoredContent& stored, const std::string& name, uint64_t maxLength,
                          uint64_t& length);
  virtual bool DecryptEntry(IStoredContent& stored, const std::string& name, void* out, uint64_t length);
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
  // Creates (truncating) the file `path` holding exactly GetHeader(); false
  // when the file cannot be created or written.
  bool WriteHeaderBytes(const wchar_t* path);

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

// Levels 1 to 6: every 4-byte word scrambled with a 32-bit key. Made for
// level 1 with a fresh random key per document, which its header carries.
class MSAXEncryptorVyr32 : public SAXEncryptorBase {
 public:
  MSAXEncryptorVyr32(int level, uint32_t key);
  bool Transform(std::string& out, const std::string& in) override;
  bool EncryptInPlace(void* buffer, size_t length) override;
  // 8 bytes: int32 1, then the key.
  std::vector<uint8_t> GetHeader() override;
  bool WriteHeaderFile(const wchar_t* path) override;

 protected:
  uint32_t m_Key;
};

// Levels 2 to 6: a built-in key; the header holds the level only.
class MSAXEncryptorVyr32Fixed : public MSAXEncryptorVyr32 {
 public:
  using MSAXEncryptorVyr32::MSAXEncryptorVyr32;
  std::vector<uint8_t> GetHeader() override;
  bool WriteHeaderFile(const wchar_t* path) override;
};

class MSAXDecryptorVyr32 : public SAXDecryptorBase {
 public:
  // Level 1: the key comes from ReadHeader.
  MSAXDecryptorVyr32();
  MSAXDecryptorVyr32(int level, uint32_t key);
  bool Transform(std::string& out, const std::string& in) override;
  bool DecryptInPlace(void* buffer, size_t length) override;
  // True, taking the key, for a header of at least 8 bytes whose level is 1;
  // otherwise false and the key is unchanged.
  bool ReadHeader(const void* header, size_t length) override;

 protected:
  uint32_t m_Key = 0;
};

class MSAXDecryptorVyr32Fixed : public MSAXDecryptorVyr32 {
 public:
  using MSAXDecryptorVyr32::MSAXDecryptorVyr32;
  // True exactly when the header holds at least 4 bytes and its level is GetLevel().
  bool ReadHeader(const void* header, size_t length) override;
};

// Level 7 with default AES parameters. The output is compressed already and
// the whole text goes through Transform at once; the in-place operations
// refuse.
class MSAXEncryptorAES : public SAXEncryptorBase {
 public:
  MSAXEncryptorAES();
  // Without a name: nothing authenticated beside the content.
  bool Transform(std::string& out, const std::string& in) override;
  bool TransformEntry(std::string& out, const std::string& in, const std::string& name) override;
  bool TransformEntryPieces(uint64_t length, const PieceSource& in, const PieceSink& out,
                            const std::string& name) override;
  bool EncryptInPlace(void* buffer, size_t length) override;
  std::vector<uint8_t> GetHeader() override;
  bool WriteHeaderFile(const wchar_t* path) override;
};

class MSAXDecryptorAES : public SAXDecryptorBase {
 public:
  MSAXDecryptorAES();
  // False when the record is rejected (see DecryptAes).
  bool Transform(std::string& out, const std::string& in) override;
  bool TransformEntry(std::string& out, const std::string& in, const std::string& name,
                      uint64_t maxLength) override;
  bool CheckEntry(IStoredContent& stored, const std::string& name, uint64_t maxLength,
                  uint64_t& length) override;
  bool DecryptEntry(IStoredContent& stored, const std::string& name, void* out, uint64_t length) override;
  bool DecryptInPlace(void* buffer, size_t length) override;
  bool ReadHeader(const void* header, size_t length) override;
};

inline constexpr unsigned kHighestLevel = 7;
inline constexpr const char* kLevelHeaderEntry = "blob_0000";
// ReadLevelHeader reads at most this many bytes of the level header.
inline constexpr size_t kLevelHeaderReadLimit = 1024;

// A new encryptor for `level` that the caller owns, or null for a level
// outside 0 to 7 (or, at level 1, when no random key can be drawn).
ISAXEncryptor* CreateEncryptor(unsigned level);
// A new decryptor for `level` that the caller owns; a level outside 0 to 7
// throws MSAXError::MDecryptUnknownLevel.
ISAXDecryptor* CreateDecryptor(unsigned level);

// The decryptor of a level header's bytes, with the header read into it; the
// caller owns it. Throws MSAXError::MDecrypt when the header is shorter than
// its fields (4 bytes, 8 at level 1) and MDecryptUnknownLevel for a level
// outside the table.
ISAXDecryptor* DecryptorFromLevelHeader(const void* header, size_t length);

// The decryptor of an open zip container (MZipArchive or anything with its
// OpenEntry / ReadFromEntry / CloseEntry): level 0 when the container has no level
// header; otherwise as DecryptorFromLevelHeader over its first 1024 bytes. A
// failing read throws MZipArchiveError::MDeflate naming the entry.
template <class Archive>
ISAXDecryptor* ReadLevelHeader(Archive& archive) {
  uint8_t header[kLevelHeaderReadLimit];
  size_t count = 0;
  try {
    auto entry = archive.OpenEntry(kLevelHeaderEntry);
    while (count < sizeof header) {
      const int read =
          archive.ReadFromEntry(entry, header + count, static_cast<int>(sizeof header - count));
      if (read < 0) {
        throw MZipArchiveError::MDeflate(VyrSAX::Utf8ToWString(kLevelHeaderEntry));
      }
      if (read == 0) break;
      count += std::min(static_cast<size_t>(read), sizeof header - count);
    }
    archive.CloseEntry(entry);
  } catch (const MZipArchiveError::MFileNotFound&) {
    return CreateDecryptor(0);
  }
  return DecryptorFromLevelHeader(header, count);
}

}  // namespace VyrSDK::FileIO::Encryption
