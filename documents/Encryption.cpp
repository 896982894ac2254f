/*
 * Turns a level number into an encryptor or decryptor and supplies what the levels share:
 * parameters held in the base classes, the small level header, and fallbacks that gather pieces or
 * stored content whole for levels that do not stream. Reading starts in DecryptorFromLevelHeader,
 * which picks the class from the first four header bytes and lets its ReadHeader check or load the
 * rest. Level 1 takes its key from that header, so ReadHeader must come before any decryption
 * there; the other levels have their keys from construction.
 */
#include "documents/Encryption.h"

#include <cstring>
#include <fstream>

#include "documents/EncryptionKeys.h"
#include "documents/Scrambler.h"
#include "documents/detail/LittleEndian.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/RandomBytes.h"

namespace VyrSDK::FileIO::Encryption {
namespace {

std::shared_ptr<const EncryptionParameters> LevelZeroParameters() {
  return std::make_shared<const EncryptionParameters>();
}

// The parameters of a scrambling level: in place, chunk by chunk.
std::shared_ptr<const EncryptionParameters> ScrambleParameters(int level) {
  auto parameters = std::make_shared<EncryptionParameters>();
  parameters->Level = level;
  return parameters;
}

void PutUint32(std::vector<uint8_t>& bytes, uint32_t value) {
  // Growing comes first because resize may move the storage; the value then fills the four new
  // bytes at the end.
  bytes.resize(bytes.size() + 4);
  FileIO::detail::StoreLE32(bytes.data() + bytes.size() - 4, value);
}


// A level header without level-specific data.
std::vector<uint8_t> LevelOnlyHeader(int level) {
  std::vector<uint8_t> header;
  PutUint32(header, static_cast<uint32_t>(level));
  return header;
}

// True when the header is long enough for its level field and holds `level`.
bool HeaderHasLevel(const void* header, size_t length, int level) {
  // The null and length tests guard the load. Bytes after the level field are not looked at, so a
  // longer header still passes.
  return header != nullptr && length >= 4 && FileIO::detail::LoadLE32(header) == static_cast<uint32_t>(level);
}

// Levels 2, 4, 5 and 6 share ScrambleKeyA. Both factories ask here, so the two sides of a level
// agree as long as the built-in keys are the same at both times.
uint32_t ScrambleKeyOfLevel(unsigned level) {
  const Crypto::BuiltInKeys keys = Crypto::GetBuiltInKeys();
  return level == 3 ? keys.ScrambleKeyB : keys.ScrambleKeyA;
}

}  // namespace

// The getters below dereference the pointer unchecked, so it must not be null.
SAXEncryptorBase::SAXEncryptorBase(std::shared_ptr<const EncryptionParameters> parameters)
    : m_Parameters(std::move(parameters)) {}

bool SAXEncryptorBase::IsOutputCompressed() { return m_Parameters->OutputCompressed; }
bool SAXEncryptorBase::NeedsWholeText() { return m_Parameters->NeedsWholeText; }
int SAXEncryptorBase::GetVariant() { return m_Parameters->Variant; }
int SAXEncryptorBase::GetLevel() { return m_Parameters->Level; }

// GetHeader is the level's own, so this one routine serves each level's WriteHeaderFile. An
// existing file is replaced by the header alone.
bool SAXEncryptorBase::WriteHeaderBytes(const wchar_t* path) {
  if (path == nullptr) return false;
  const std::filesystem::path native = VyrSAX::detail::ToNativePath(path);
  if (native.empty()) return false;
  std::ofstream file(native, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  const std::vector<uint8_t> header = GetHeader();
  file.write(reinterpret_cast<const char*>(header.data()),
             static_cast<std::streamsize>(header.size()));
  // Closing flushes the buffered bytes, so a full disk may show only here; the result is therefore
  // taken afterwards, not left to the destructor.
  file.close();
  return !file.fail();
}

// The fallback for an encryptor without streaming: it holds text and result whole and calls the
// sink once, after success, so a failed call has handed over nothing.
bool ISAXEncryptor::TransformEntryPieces(uint64_t length, const PieceSource& in, const PieceSink& out,
                                         const std::string& name) {
  std::string text;
  if (length > text.max_size()) return false;
  text.reserve(static_cast<size_t>(length));
  while (text.size() < length) {
    const uint8_t* piece = nullptr;
    const size_t n = in(piece);
    // With length 10 and 6 bytes gathered, a piece of 1 to 4 bytes is taken; 0 means the source
    // ended early and 5 would pass the announced length. The loop condition keeps the subtraction
    // from wrapping.
    if (n == 0 || n > length - text.size()) return false;
    text.append(reinterpret_cast<const char*>(piece), n);
  }
  std::string stored;
  if (!TransformEntry(stored, text, name)) return false;
  // Swapping with an empty string releases the text's storage, which clear() need not do, before
  // the sink runs.
  std::string().swap(text);
  out(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
  return true;
}

SAXDecryptorBase::SAXDecryptorBase(std::shared_ptr<const EncryptionParameters> parameters)
    : m_Parameters(std::move(parameters)) {}

namespace {

// The whole stored content; false when it cannot be read.
bool ReadWhole(IStoredContent& stored, std::string& bytes) {
  if (stored.Size() > bytes.max_size()) return false;
  bytes.assign(static_cast<size_t>(stored.Size()), '\0');
  // CheckEntry and DecryptEntry each read the same content, so every read has to start from the
  // front.
  stored.Rewind();
  return stored.Read(bytes.data(), bytes.size());
}

}  // namespace

// A level that does not stream holds the content and its text, as
// TransformEntry does, once for the length and once for the text.
bool ISAXDecryptor::CheckEntry(IStoredContent& stored, const std::string& name, uint64_t maxLength,
                               uint64_t& length) {
  std::string bytes;
  std::string text;
  if (!ReadWhole(stored, bytes) || !TransformEntry(text, bytes, name, maxLength)) return false;
  // TransformEntry is given the limit too, but the size is checked here whatever it did with it. A
  // text of exactly maxLength passes; one byte more throws instead of returning false.
  if (text.size() > maxLength) throw MSAXError::MDocumentLimit(L"entry " + VyrSAX::Utf8ToWString(name), maxLength);
  length = text.size();
  return true;
}

// Expects the length CheckEntry answered and room for that many bytes at out. A text of another
// size is refused before the copy, so out stays untouched on failure.
bool ISAXDecryptor::DecryptEntry(IStoredContent& stored, const std::string& name, void* out, uint64_t length) {
  std::string bytes;
  std::string text;
  if (!ReadWhole(stored, bytes) || !TransformEntry(text, bytes, name, length) || text.size() != length) {
    return false;
  }
  std::memcpy(out, text.data(), text.size());
  return true;
}

bool SAXDecryptorBase::NeedsWholeText() { return m_Parameters->NeedsWholeText; }
int SAXDecryptorBase::GetLevel() { return m_Parameters->Level; }

MSAXEncryptorDummy::MSAXEncryptorDummy() : SAXEncryptorBase(LevelZeroParameters()) {}

bool MSAXEncryptorDummy::Transform(std::string& out, const std::string& in) {
  out = in;
  return true;
}

bool MSAXEncryptorDummy::EncryptInPlace(void*, size_t) { return true; }

// Four zero bytes are level 0 in the form LevelOnlyHeader would give, so CreateDecryptor is led
// back to the dummy.
std::vector<uint8_t> MSAXEncryptorDummy::GetHeader() { return std::vector<uint8_t>(4, 0); }

bool MSAXEncryptorDummy::WriteHeaderFile(const wchar_t* path) { return WriteHeaderBytes(path); }

MSAXDecryptorDummy::MSAXDecryptorDummy() : SAXDecryptorBase(LevelZeroParameters()) {}

bool MSAXDecryptorDummy::Transform(std::string& out, const std::string& in) {
  out = in;
  return true;
}

bool MSAXDecryptorDummy::DecryptInPlace(void*, size_t) { return true; }

// Nothing is left to check: DecryptorFromLevelHeader has already read level 0 from the header to
// get here.
bool MSAXDecryptorDummy::ReadHeader(const void*, size_t) { return true; }

MSAXEncryptorVyr32::MSAXEncryptorVyr32(int level, uint32_t key)
    : SAXEncryptorBase(ScrambleParameters(level)), m_Key(key) {}

bool MSAXEncryptorVyr32::Transform(std::string& out, const std::string& in) {
  out = in;
  // Scrambling keeps the length, so the copy is changed where it lies and out ends up as long as
  // in.
  return EncryptInPlace(out.data(), out.size());
}

bool MSAXEncryptorVyr32::EncryptInPlace(void* buffer, size_t length) {
  ScrambleBuffer(buffer, length, m_Key);
  return true;
}

// The header says level 1 whatever level this was made for; only level 1
// stores its key.
std::vector<uint8_t> MSAXEncryptorVyr32::GetHeader() {
  std::vector<uint8_t> header = LevelOnlyHeader(1);
  // The key follows the level at offset 4, making eight bytes in all, which is where
  // MSAXDecryptorVyr32::ReadHeader looks for it.
  PutUint32(header, m_Key);
  return header;
}

bool MSAXEncryptorVyr32::WriteHeaderFile(const wchar_t* path) { return WriteHeaderBytes(path); }

// The key is left out because the reading side derives it from the level through
// ScrambleKeyOfLevel.
std::vector<uint8_t> MSAXEncryptorVyr32Fixed::GetHeader() { return LevelOnlyHeader(GetLevel()); }

bool MSAXEncryptorVyr32Fixed::WriteHeaderFile(const wchar_t* path) {
  return WriteHeaderBytes(path);
}

MSAXDecryptorVyr32::MSAXDecryptorVyr32() : SAXDecryptorBase(ScrambleParameters(1)) {}

MSAXDecryptorVyr32::MSAXDecryptorVyr32(int level, uint32_t key)
    : SAXDecryptorBase(ScrambleParameters(level)), m_Key(key) {}

bool MSAXDecryptorVyr32::Transform(std::string& out, const std::string& in) {
  out = in;
  return DecryptInPlace(out.data(), out.size());
}

bool MSAXDecryptorVyr32::DecryptInPlace(void* buffer, size_t length) {
  UnscrambleBuffer(buffer, length, m_Key);
  return true;
}

bool MSAXDecryptorVyr32::ReadHeader(const void* header, size_t length) {
  // Eight bytes are the level and the key. Testing this before the load keeps the read inside the
  // header, and a refused header leaves m_Key as it was.
  if (length < 8 || !HeaderHasLevel(header, length, 1)) return false;
  m_Key = FileIO::detail::LoadLE32(static_cast<const uint8_t*>(header) + 4);
  return true;
}

bool MSAXDecryptorVyr32Fixed::ReadHeader(const void* header, size_t length) {
  return HeaderHasLevel(header, length, GetLevel());
}

// Only the level is stored here; the IV and tag travel inside each encrypted record.
std::vector<uint8_t> MSAXEncryptorAES::GetHeader() { return LevelOnlyHeader(GetLevel()); }

bool MSAXEncryptorAES::WriteHeaderFile(const wchar_t* path) { return WriteHeaderBytes(path); }

// A record carries an IV, a prefix and a tag besides the compressed text, so it cannot simply
// replace the text in its buffer. False leaves the buffer unchanged; callers use the Transform
// methods instead.
bool MSAXEncryptorAES::EncryptInPlace(void*, size_t) { return false; }

bool MSAXDecryptorAES::DecryptInPlace(void*, size_t) { return false; }

bool MSAXDecryptorAES::ReadHeader(const void* header, size_t length) {
  return HeaderHasLevel(header, length, GetLevel());
}

// Level 1 gets a key of its own per document, drawn from the kernel's random
// source, so that documents saved at the same moment do not share a key.
ISAXEncryptor* CreateEncryptor(unsigned level) {
  switch (level) {
    case 0:
      return new MSAXEncryptorDummy();
    case 1: {
      uint32_t key = 0;
      // Without random bytes no encryptor is made, so the initial 0 never serves as a key. The
      // caller, who owns the result, must therefore expect null for level 1 as well as for an
      // unknown level.
      if (!FileIO::detail::FillRandomBytes(&key, sizeof key)) return nullptr;
      return new MSAXEncryptorVyr32(1, key);
    }
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return new MSAXEncryptorVyr32Fixed(static_cast<int>(level), ScrambleKeyOfLevel(level));
    case 7:
      return new MSAXEncryptorAES();
    default:
      return nullptr;
  }
}

ISAXDecryptor* CreateDecryptor(unsigned level) {
  switch (level) {
    case 0:
      return new MSAXDecryptorDummy();
    case 1:
      // Made without a document key; ReadHeader supplies it.
      return new MSAXDecryptorVyr32();
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return new MSAXDecryptorVyr32Fixed(static_cast<int>(level), ScrambleKeyOfLevel(level));
    case 7:
      return new MSAXDecryptorAES();
    default:
      // Unlike CreateEncryptor, an unknown level throws, so the result is never null and
      // DecryptorFromLevelHeader can use it unchecked.
      throw MSAXError::MDecryptUnknownLevel();
  }
}

ISAXDecryptor* DecryptorFromLevelHeader(const void* header, size_t length) {
  if (header == nullptr || length < 4) throw MSAXError::MDecrypt();
  // Held by unique_ptr so that the throw below frees it. A four-byte header stating level 1 gets
  // this far, then fails in ReadHeader because the key is absent; one stating level 9 already
  // throws in CreateDecryptor.
  std::unique_ptr<ISAXDecryptor> decryptor(CreateDecryptor(FileIO::detail::LoadLE32(header)));
  // For a level of the table this fails only when the header is too short
  // for the level's own fields.
  if (!decryptor->ReadHeader(header, length)) throw MSAXError::MDecrypt();
  // Ownership passes to the caller only once the header was accepted.
  return decryptor.release();
}

}  // namespace VyrSDK::FileIO::Encryption
