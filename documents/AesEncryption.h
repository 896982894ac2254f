#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/Encryption.h"
#include "documents/EncryptionKeys.h"

// Level 7: the document text is deflated into a compressed record, which is
// encrypted and authenticated with AES-256-GCM. Stored form, all integers
// little-endian:
//
//   level-7 record  = IV (12 random bytes, new for every encryption)
//                     || ciphertext of the compressed record || GCM tag (16 bytes)
//   compressed record = uint32 0 || uint32 n (text length in bytes)
//                     || zlib stream (header, deflate data, Adler-32) of the n bytes
//
// The additional authenticated data are the bytes of the name the record is
// stored under (the zip entry or SQLite blob name; none when no name is
// given), so that a record moved under another name is rejected. The
// deflate helpers below serve the SQLite blob store as well.
namespace VyrSDK::FileIO::Crypto {

// Which key a level-7 encryption uses.
enum EKeyType : int32_t {
  kOwnKey = -1,  // the parameters' Key
  kBuiltInKey0 = 0,
  kBuiltInKey1 = 1,
  kBuiltInKey2 = 2,
  kBuiltInKey3 = 3,
};

inline constexpr size_t kAesIvLength = 12;
inline constexpr size_t kAesTagLength = 16;
inline constexpr size_t kCompressedRecordPrefix = 8;

struct AESEncryptionParameters : EncryptionParameters {
  // OutputCompressed and NeedsWholeText true, Variant 1, Level 7; Key is the
  // built-in default key of the current setting (EncryptionKeys.h).
  AESEncryptionParameters();
  AesKey Key{};
  int32_t KeyType = kOwnKey;      // -1 to 3; anything else throws std::out_of_range
  int32_t CompressionLevel = 0;  // zlib level of the compressed record
};

// Entry 0 to 3 of the built-in AES keys of the current setting; any other
// type throws std::logic_error("Wrong EKeyType").
AesKey GetBuiltInAesKey(EKeyType type);

// `in` (below 4 GiB) into a level-7 record in `out`, stored under `name`.
// False, with `out` empty, when the text is too long, the compression does
// not complete or no random IV can be drawn. Throws
// std::out_of_range("KeyType error").
bool EncryptAes(std::string& out, const std::string& in, const AESEncryptionParameters& parameters,
                const std::string& name = {});
// EncryptAes over a text that is not held whole: `in` hands over its
// `length` bytes piece by piece, `out` takes the record piece by piece as it
// is made (IV first, tag last), so that only a few buffers are held. The
// record is the one EncryptAes makes. False as EncryptAes, and when `in`
// ends early or hands over more; what `out` took is then no record. What
// `in` and `out` raise passes.
bool EncryptAesPieces(uint64_t length, const Encryption::PieceSource& in, const Encryption::PieceSink& out,
                      const AESEncryptionParameters& parameters, const std::string& name = {});
// A level-7 record stored under `name` back into the text. False (the
// content is rejected) when the record is too short, the tag does not match
// (another key, changed bytes, another name) or the compressed record does
// not inflate to exactly its stated length. Throws like EncryptAes.
bool DecryptAes(std::string& out, const std::string& in, const AESEncryptionParameters& parameters,
                const std::string& name = {});
// The first half of DecryptAes: the authenticated compressed record, not
// inflated yet. False when the record is too short or the tag does not match.
bool OpenAesRecord(std::string& compressedRecord, const std::string& in,
                   const AESEncryptionParameters& parameters, const std::string& name = {});
// The text length a compressed record states; false when it is too short to state one.
bool StatedTextLength(const std::string& compressedRecord, uint32_t& length);

// The longest level-7 record a text of `length` bytes can give (at any
// compression level): what an entry holding at most that text may hold.
uint64_t AesRecordBound(uint64_t length);

// DecryptAes in two passes over a stored record that is not held, so that
// memory stays at a few buffers besides the text. The first pass
// authenticates the record and answers the text length it states; false
// when the record is too short, cannot be read whole or the tag does not
// match. Nothing of the record is inflated before it has been
// authenticated.
bool AuthenticateAesRecord(Encryption::IStoredContent& in, const AESEncryptionParameters& parameters,
                           const std::string& name, uint32_t& length);
// The second pass: the text, inflated into exactly `length` bytes at `out`
// (the length the first pass answered). False, as DecryptAes, when the
// compressed record does not inflate to exactly that length, and when the
// tag no longer matches (the content changed between the passes); `out`
// then holds nothing to be used.
bool InflateAesRecord(Encryption::IStoredContent& in, const AESEncryptionParameters& parameters,
                      const std::string& name, void* out, uint32_t length);

// The compressed record of the n bytes at `data`, at zlib level `level`.
// False when the compression does not complete.
bool DeflateWithLength(std::string& record, const void* data, uint32_t n, int level);
// The text of a compressed record. False when the record is shorter than its
// prefix, states a length the stream cannot hold, or the stream is damaged,
// ends early or does not end within the stated length.
bool InflateWithLength(std::string& out, const std::string& record);

// One zlib stream of the `length` bytes `in` hands over, handed to `out`
// piece by piece as it is made (pieces of at most a mebibyte). False when
// `in` ends early or hands over more, or the compression does not complete.
// What `in` and `out` raise passes.
bool DeflatePieces(uint64_t length, const Encryption::PieceSource& in, const Encryption::PieceSink& out, int level);
// One zlib stream of the n bytes at `data`. On failure `out` is emptied and
// its storage released.
bool CompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t n, int level);
// Inflates the `length` bytes of one zlib stream into exactly `outLength`
// bytes at `out`. False for empty input, a damaged stream, a stream that needs
// more room or one that ends before filling `outLength` bytes.
bool UncompressBuffer(void* out, uint32_t outLength, const void* data, size_t length);

}  // namespace VyrSDK::FileIO::Crypto
