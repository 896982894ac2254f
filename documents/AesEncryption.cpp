#include "documents/AesEncryption.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "documents/detail/LittleEndian.h"
#include "documents/detail/RandomBytes.h"

namespace VyrSDK::FileIO::Crypto {
namespace {

// zlib counts its buffers in 32-bit lengths; longer buffers are fed in steps.
constexpr size_t kZlibStep = size_t{1} << 30;

// No deflate stream expands by more than 1032:1 (a 258-byte match coded in
// two bits), so a stated length beyond that cannot be genuine.
constexpr uint64_t kMaxInflateRatio = 1032;

uint8_t* Bytes(std::string& text) { return reinterpret_cast<uint8_t*>(text.data()); }
const uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// zlib's compressBound plus slack, as 64-bit arithmetic so that it cannot wrap.
size_t DeflateBound(uint32_t n) {
  const size_t m = n;
  return m + m / 16384 + m / 33554432 + m / 4096 + 13;
}

// Hands zlib the next step of both buffers when it has used up the last one.
void Refill(z_stream& stream, size_t& inLeft, size_t& outLeft) {
  if (stream.avail_in == 0 && inLeft > 0) {
    stream.avail_in = static_cast<uInt>(std::min(inLeft, kZlibStep));
    inLeft -= stream.avail_in;
  }
  if (stream.avail_out == 0 && outLeft > 0) {
    stream.avail_out = static_cast<uInt>(std::min(outLeft, kZlibStep));
    outLeft -= stream.avail_out;
  }
}

// One zlib stream of `in` into at most `room` bytes at `out`; the stream's
// length, or nothing when it did not complete.
std::optional<size_t> Deflate(const uint8_t* in, size_t n, uint8_t* out, size_t room, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return std::nullopt;
  uint8_t none = 0;
  stream.next_in = const_cast<Bytef*>(n > 0 ? in : &none);
  stream.next_out = out;
  size_t inLeft = n;
  size_t outLeft = room;
  int status = Z_OK;
  while (status == Z_OK) {
    Refill(stream, inLeft, outLeft);
    status = deflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  const size_t produced = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return produced;
}

// Inflates one zlib stream from `in` into at most `room` bytes at `out`; the
// number of bytes produced, or nothing when the stream is damaged, needs a
// dictionary, needs more room or is cut short. Memory that runs out (for
// the stream's state or its window) is no fault of the stream:
// std::bad_alloc.
std::optional<size_t> Inflate(const uint8_t* in, size_t length, uint8_t* out, size_t room) {
  z_stream stream{};
  int status = inflateInit(&stream);
  size_t produced = 0;
  if (status == Z_OK) {
    uint8_t none = 0;
    stream.next_in = const_cast<Bytef*>(in);
    stream.next_out = room > 0 ? out : &none;
    size_t inLeft = length;
    size_t outLeft = room;
    while (status == Z_OK) {
      Refill(stream, inLeft, outLeft);
      status = inflate(&stream, Z_NO_FLUSH);
    }
    produced = stream.total_out;
    inflateEnd(&stream);
  }
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_STREAM_END) return std::nullopt;
  return produced;
}

// The key the parameters choose; throws std::out_of_range for a KeyType
// outside -1 to 3.
AesKey SelectedKey(const AESEncryptionParameters& parameters) {
  if (static_cast<uint32_t>(parameters.KeyType) + 1u > 4u) {
    throw std::out_of_range("KeyType error");
  }
  if (parameters.KeyType == kOwnKey) return parameters.Key;
  return GetBuiltInAesKey(static_cast<EKeyType>(parameters.KeyType));
}

template <class Cipher>
void SetUpAesKey(Cipher& cipher, const AesKey& key, const uint8_t* iv) {
  cipher.SetKeyWithIV(key.data(), key.size(), iv, kAesIvLength);
}

// Stored records are read and decrypted in pieces of this size.
constexpr size_t kStreamChunk = size_t{1} << 20;

// Decrypts a stored record front to back: the IV, the body piece by piece
// into `sink` (which answers false to stop), then the tag. True when the
// sink took every piece and the tag matches.
template <class Sink>
bool DecryptStored(Encryption::IStoredContent& in, const AesKey& key, const std::string& name, Sink&& sink) {
  const uint64_t size = in.Size();
  if (size < kAesIvLength + kAesTagLength) return false;
  const uint64_t body = size - kAesIvLength - kAesTagLength;
  in.Rewind();
  uint8_t iv[kAesIvLength];
  if (!in.Read(iv, sizeof iv)) return false;
  try {
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
    SetUpAesKey(cipher, key, iv);
    cipher.SpecifyDataLengths(name.size(), body, 0);
    cipher.Update(Bytes(name), name.size());
    std::vector<uint8_t> sealed(static_cast<size_t>(std::min<uint64_t>(body, kStreamChunk)));
    std::vector<uint8_t> plain(sealed.size());
    for (uint64_t left = body; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sealed.size()));
      if (!in.Read(sealed.data(), n)) return false;
      cipher.ProcessData(plain.data(), sealed.data(), n);
      if (!sink(plain.data(), n)) return false;
      left -= n;
    }
    uint8_t tag[kAesTagLength];
    return in.Read(tag, sizeof tag) && cipher.TruncatedVerify(tag, sizeof tag);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

// The zlib stream of a compressed record, fed piece by piece (the prefix
// included, which it skips), inflated into exactly `room` bytes.
class RecordInflater {
 public:
  RecordInflater(uint8_t* out, size_t room) : m_Out(out), m_Room(room) {
    m_Ready = inflateInit(&m_Stream) == Z_OK;
  }
  ~RecordInflater() {
    if (m_Ready) inflateEnd(&m_Stream);
  }
  RecordInflater(const RecordInflater&) = delete;
  RecordInflater& operator=(const RecordInflater&) = delete;

  // False once the stream is damaged or needs more room than there is.
  bool Feed(const uint8_t* bytes, size_t count) {
    const size_t skip = std::min<uint64_t>(count, kCompressedRecordPrefix - std::min(m_Fed, kCompressedRecordPrefix));
    m_Fed += count;
    bytes += skip;
    count -= skip;
    if (!m_Ready) return false;
    uint8_t none = 0;
    while (count > 0 && !m_Ended) {
      m_Stream.next_in = const_cast<Bytef*>(bytes);
      m_Stream.avail_in = static_cast<uInt>(std::min(count, kZlibStep));
      const size_t room = m_Room - m_Produced;
      m_Stream.next_out = room > 0 ? m_Out + m_Produced : &none;
      m_Stream.avail_out = static_cast<uInt>(std::min(room, kZlibStep));
      const uInt givenIn = m_Stream.avail_in;
      const uInt givenOut = m_Stream.avail_out;
      const int status = inflate(&m_Stream, Z_NO_FLUSH);
      const size_t used = givenIn - m_Stream.avail_in;
      m_Produced += givenOut - m_Stream.avail_out;
      bytes += used;
      count -= used;
      if (status == Z_STREAM_END) {
        m_Ended = true;
      } else if (status != Z_OK) {
        return false;  // damaged, or stuck with input left: the text needs more room than stated
      }
    }
    return true;
  }
  // The stream ended and filled the room exactly.
  bool Complete() const { return m_Ended && m_Produced == m_Room; }

 private:
  z_stream m_Stream{};
  bool m_Ready = false;
  bool m_Ended = false;
  uint8_t* m_Out;
  size_t m_Room;
  size_t m_Produced = 0;
  uint64_t m_Fed = 0;
};

}  // namespace

AESEncryptionParameters::AESEncryptionParameters() : Key(GetBuiltInKeys().DefaultAesKey) {
  OutputCompressed = true;
  NeedsWholeText = true;
  Variant = 1;
  Level = 7;
}

AesKey GetBuiltInAesKey(EKeyType type) {
  if (type < kBuiltInKey0 || type > kBuiltInKey3) throw std::logic_error("Wrong EKeyType");
  return GetBuiltInKeys().AesKeys[static_cast<size_t>(type)];
}

bool DeflateWithLength(std::string& record, const void* data, uint32_t n, int level) {
  record.assign(kCompressedRecordPrefix + DeflateBound(n), '\0');
  const std::optional<size_t> produced =
      Deflate(static_cast<const uint8_t*>(data), n, Bytes(record) + kCompressedRecordPrefix,
              record.size() - kCompressedRecordPrefix, level);
  if (!produced) {
    std::string().swap(record);
    return false;
  }
  FileIO::detail::StoreLE32(Bytes(record), 0);
  FileIO::detail::StoreLE32(Bytes(record) + 4, n);
  record.resize(kCompressedRecordPrefix + *produced);
  record.shrink_to_fit();
  return true;
}

bool InflateWithLength(std::string& out, const std::string& record) {
  out.clear();
  if (record.size() < kCompressedRecordPrefix) return false;
  const uint32_t n = FileIO::detail::LoadLE32(Bytes(record) + 4);
  const size_t streamLength = record.size() - kCompressedRecordPrefix;
  if (n > kMaxInflateRatio * streamLength) return false;
  out.assign(n, '\0');
  const std::optional<size_t> produced =
      Inflate(Bytes(record) + kCompressedRecordPrefix, streamLength, Bytes(out), n);
  if (!produced || *produced != n) {
    out.clear();
    return false;
  }
  return true;
}

bool EncryptAes(std::string& out, const std::string& in, const AESEncryptionParameters& parameters,
                const std::string& name) {
  out.clear();
  // The whole text is the one piece of the record written piece by piece.
  bool given = false;
  const Encryption::PieceSource source = [&](const uint8_t*& piece) -> size_t {
    if (given) return 0;
    given = true;
    piece = reinterpret_cast<const uint8_t*>(in.data());
    return in.size();
  };
  std::string sealed;
  const Encryption::PieceSink sink = [&](const uint8_t* piece, size_t n) {
    sealed.append(reinterpret_cast<const char*>(piece), n);
  };
  if (!EncryptAesPieces(in.size(), source, sink, parameters, name)) return false;
  out.swap(sealed);
  return true;
}

bool DeflatePieces(uint64_t length, const Encryption::PieceSource& in, const Encryption::PieceSink& out, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) return false;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ending(&stream, deflateEnd);
  std::vector<uint8_t> made(kStreamChunk);
  uint64_t left = length;
  const uint8_t* piece = nullptr;
  size_t pieceLeft = 0;
  for (int status = Z_OK; status != Z_STREAM_END;) {
    if (stream.avail_in == 0 && pieceLeft == 0 && left > 0) {
      pieceLeft = in(piece);
      if (pieceLeft == 0 || pieceLeft > left) return false;
      left -= pieceLeft;
    }
    if (stream.avail_in == 0 && pieceLeft > 0) {
      stream.next_in = const_cast<Bytef*>(piece);
      stream.avail_in = static_cast<uInt>(std::min(pieceLeft, kZlibStep));
      piece += stream.avail_in;
      pieceLeft -= stream.avail_in;
    }
    stream.next_out = made.data();
    stream.avail_out = static_cast<uInt>(made.size());
    const bool last = left == 0 && pieceLeft == 0;
    status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
    if (stream.avail_out < made.size()) out(made.data(), made.size() - stream.avail_out);
  }
  // Nothing may follow what was announced.
  return in(piece) == 0;
}

bool EncryptAesPieces(uint64_t length, const Encryption::PieceSource& in, const Encryption::PieceSink& out,
                      const AESEncryptionParameters& parameters, const std::string& name) {
  const AesKey key = SelectedKey(parameters);
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  uint8_t iv[kAesIvLength];
  if (!FileIO::detail::FillRandomBytes(iv, kAesIvLength)) return false;
  try {
    CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
    SetUpAesKey(cipher, key, iv);
    cipher.Update(Bytes(name), name.size());
    out(iv, sizeof iv);
    std::vector<uint8_t> sealed(kStreamChunk);
    const auto seal = [&](const uint8_t* plain, size_t n) {
      cipher.ProcessData(sealed.data(), plain, n);
      out(sealed.data(), n);
    };
    // The record: its prefix, then the zlib stream, each encrypted as it comes.
    uint8_t prefix[kCompressedRecordPrefix];
    FileIO::detail::StoreLE32(prefix, 0);
    FileIO::detail::StoreLE32(prefix + 4, static_cast<uint32_t>(length));
    seal(prefix, sizeof prefix);
    if (!DeflatePieces(length, in, seal, parameters.CompressionLevel)) return false;
    uint8_t tag[kAesTagLength];
    cipher.TruncatedFinal(tag, sizeof tag);
    out(tag, sizeof tag);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  return true;
}

bool OpenAesRecord(std::string& compressedRecord, const std::string& in,
                   const AESEncryptionParameters& parameters, const std::string& name) {
  compressedRecord.clear();
  const AesKey key = SelectedKey(parameters);
  if (in.size() < kAesIvLength + kAesTagLength) return false;
  const uint8_t* iv = Bytes(in);
  const uint8_t* body = iv + kAesIvLength;
  std::string record(in.size() - kAesIvLength - kAesTagLength, '\0');
  try {
    CryptoPP::GCM<CryptoPP::AES>::Decryption cipher;
    SetUpAesKey(cipher, key, iv);
    if (!cipher.DecryptAndVerify(Bytes(record), body + record.size(), kAesTagLength, iv,
                                 kAesIvLength, Bytes(name), name.size(), body, record.size())) {
      return false;
    }
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  compressedRecord.swap(record);
  return true;
}

bool StatedTextLength(const std::string& compressedRecord, uint32_t& length) {
  if (compressedRecord.size() < kCompressedRecordPrefix) return false;
  length = FileIO::detail::LoadLE32(Bytes(compressedRecord) + 4);
  return true;
}

uint64_t AesRecordBound(uint64_t length) {
  const uint64_t deflated = length + length / 16384 + length / 33554432 + length / 4096 + 13;
  return kAesIvLength + kCompressedRecordPrefix + deflated + kAesTagLength;
}

bool AuthenticateAesRecord(Encryption::IStoredContent& in, const AESEncryptionParameters& parameters,
                           const std::string& name, uint32_t& length) {
  const AesKey key = SelectedKey(parameters);
  uint8_t prefix[kCompressedRecordPrefix];
  uint64_t seen = 0;
  const bool authentic = DecryptStored(in, key, name, [&](const uint8_t* plain, size_t n) {
    // Only the record's first bytes are its prefix; beyond them not even a
    // pointer past the array may be formed.
    if (seen < sizeof prefix) {
      const size_t wanted = std::min(n, static_cast<size_t>(sizeof prefix - seen));
      std::memcpy(prefix + seen, plain, wanted);
    }
    seen += n;
    return true;
  });
  if (!authentic || seen < sizeof prefix) return false;
  length = FileIO::detail::LoadLE32(prefix + 4);
  // As InflateWithLength: a stated length no stream of this size can fill is refused.
  return length <= kMaxInflateRatio * (seen - kCompressedRecordPrefix);
}

bool InflateAesRecord(Encryption::IStoredContent& in, const AESEncryptionParameters& parameters,
                      const std::string& name, void* out, uint32_t length) {
  const AesKey key = SelectedKey(parameters);
  RecordInflater inflater(static_cast<uint8_t*>(out), length);
  const bool authentic = DecryptStored(in, key, name, [&](const uint8_t* plain, size_t n) {
    return inflater.Feed(plain, n);
  });
  return authentic && inflater.Complete();
}

bool DecryptAes(std::string& out, const std::string& in, const AESEncryptionParameters& parameters,
                const std::string& name) {
  out.clear();
  std::string record;
  return OpenAesRecord(record, in, parameters, name) && InflateWithLength(out, record);
}

bool CompressBuffer(std::vector<uint8_t>& out, const void* data, uint32_t n, int level) {
  out.assign(DeflateBound(n), 0);
  const std::optional<size_t> produced =
      Deflate(static_cast<const uint8_t*>(data), n, out.data(), out.size(), level);
  if (!produced) {
    std::vector<uint8_t>().swap(out);
    return false;
  }
  out.resize(*produced);
  return true;
}

bool UncompressBuffer(void* out, uint32_t outLength, const void* data, size_t length) {
  if (length == 0 || data == nullptr) return false;
  const std::optional<size_t> produced =
      Inflate(static_cast<const uint8_t*>(data), length, static_cast<uint8_t*>(out), outLength);
  return produced && *produced == outLength;
}

}  // namespace VyrSDK::FileIO::Crypto

namespace VyrSDK::FileIO::Encryption {

MSAXEncryptorAES::MSAXEncryptorAES()
    : SAXEncryptorBase(std::make_shared<const Crypto::AESEncryptionParameters>()) {}

bool MSAXEncryptorAES::Transform(std::string& out, const std::string& in) {
  return TransformEntry(out, in, {});
}

bool MSAXEncryptorAES::TransformEntry(std::string& out, const std::string& in, const std::string& name) {
  return Crypto::EncryptAes(out, in, static_cast<const Crypto::AESEncryptionParameters&>(*m_Parameters),
                            name);
}

bool MSAXEncryptorAES::TransformEntryPieces(uint64_t length, const PieceSource& in, const PieceSink& out,
                                            const std::string& name) {
  return Crypto::EncryptAesPieces(length, in, out,
                                  static_cast<const Crypto::AESEncryptionParameters&>(*m_Parameters), name);
}

MSAXDecryptorAES::MSAXDecryptorAES()
    : SAXDecryptorBase(std::make_shared<const Crypto::AESEncryptionParameters>()) {}

bool MSAXDecryptorAES::Transform(std::string& out, const std::string& in) {
  return TransformEntry(out, in, {}, std::numeric_limits<uint64_t>::max());
}

bool MSAXDecryptorAES::CheckEntry(IStoredContent& stored, const std::string& name, uint64_t maxLength,
                                  uint64_t& length) {
  const auto& parameters = static_cast<const Crypto::AESEncryptionParameters&>(*m_Parameters);
  const std::wstring entry = L"entry " + VyrSAX::Utf8ToWString(name);
  // What the entry declares decides how much is read: no more than a record
  // of the longest text allowed can hold.
  if (stored.Size() > Crypto::AesRecordBound(maxLength)) throw MSAXError::MDocumentLimit(entry, maxLength);
  uint32_t stated = 0;
  if (!Crypto::AuthenticateAesRecord(stored, parameters, name, stated)) return false;
  if (stated > maxLength) throw MSAXError::MDocumentLimit(entry, maxLength);
  length = stated;
  return true;
}

bool MSAXDecryptorAES::DecryptEntry(IStoredContent& stored, const std::string& name, void* out, uint64_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  return Crypto::InflateAesRecord(stored, static_cast<const Crypto::AESEncryptionParameters&>(*m_Parameters), name,
                                  out, static_cast<uint32_t>(length));
}

bool MSAXDecryptorAES::TransformEntry(std::string& out, const std::string& in, const std::string& name,
                                      uint64_t maxLength) {
  out.clear();
  std::string record;
  const auto& parameters = static_cast<const Crypto::AESEncryptionParameters&>(*m_Parameters);
  if (!Crypto::OpenAesRecord(record, in, parameters, name)) return false;
  uint32_t length = 0;
  if (!Crypto::StatedTextLength(record, length)) return false;
  // Authenticated, so the length is what was written; it is only too long to hold.
  if (length > maxLength) throw MSAXError::MDocumentLimit(L"entry " + VyrSAX::Utf8ToWString(name), maxLength);
  return Crypto::InflateWithLength(out, record);
}

}  // namespace VyrSDK::FileIO::Encryption
