/*
 * Makes stored blobs by hand, so that tests can give a reader content and stated sizes of their
 * choosing. ZerosStream joins separately deflated pieces into one zlib stream, ZerosRecord puts a
 * length in front of it, Seal encrypts a record, and PutParts replaces the parts of a blob already
 * in a database. Nothing checks that stated sizes match the data, so a caller can make them
 * disagree.
 */
#include "documents/tests/support/StoredBlobFixtures.h"

#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include "documents/AesEncryption.h"
#include "documents/TextConversion.h"

namespace VyrSAX::testing {
namespace {

namespace Crypto = VyrSDK::FileIO::Crypto;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The bytes deflated as raw deflate data ending in a full flush: such pieces
// may follow one another in one stream, none refers back into another.
std::string RawPiece(const std::string& bytes) {
  z_stream stream{};
  // Negative window bits ask for raw deflate, without the zlib header and checksum that
  // ZerosStream writes once for the whole stream.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  // The extra 64 bytes leave room for the flush marker, so that one deflate call takes all the
  // input.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A full flush ends on a byte boundary and forgets earlier data, but marks no block as final, so
  // more pieces may follow.
  EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

std::string ZerosStream(uint64_t size, uint64_t markerAt, const std::string& marker) {
  static const std::string zeros(kMiB, '\0');
  static const std::string zeroPiece = RawPiece(zeros);
  // Kept with the deflated piece of zeros, so that a repeated piece costs neither compression nor
  // a checksum pass.
  static const uLong zerosAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()),
                                          static_cast<uInt>(zeros.size()));
  std::string out("\x78\xda", 2);
  uLong adler = adler32(0, nullptr, 0);
  for (uint64_t at = 0; at < size; at += kMiB) {
    const uint64_t n = std::min(kMiB, size - at);
    // Only a whole mebibyte without the marker can reuse the ready piece. For 2.5 MiB without a
    // marker, two pieces are reused and the last half is deflated on its own.
    if (n == kMiB && (markerAt < at || markerAt >= at + kMiB)) {
      out += zeroPiece;
      // Joins the two checksums from their values and the second length, without going over the
      // bytes again.
      adler = adler32_combine(adler, zerosAdler, static_cast<z_off_t>(kMiB));
      continue;
    }
    std::string piece(n, '\0');
    if (markerAt >= at && markerAt < at + n) {
      EXPECT_LE(markerAt - at + marker.size(), n) << "marker across two pieces";
      // The offset is within the piece: a marker at 1 MiB + 10 lands at 10 in the second one. As
      // many bytes go out as come in, so the size stays n.
      piece.replace(markerAt - at, marker.size(), marker);
    }
    out += RawPiece(piece);
    adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(piece.data()),
                                           static_cast<uInt>(piece.size())),
                            static_cast<z_off_t>(n));
  }
  // The explicit length keeps the zero byte, which would otherwise end the string.
  out += std::string("\x03\x00", 2);  // the final block, empty
  // The zlib format ends with the Adler-32 of the plain bytes, high byte first. For size 0 that is
  // 00 00 00 01.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

std::string ZerosRecord(uint64_t size, uint32_t statedLength) {
  std::string record(8, '\0');
  // Four zero bytes, then the stated length with its low byte first: 0x01020304 is stored as 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) record[4 + i] = static_cast<char>((statedLength >> (8 * i)) & 0xFF);
  return record + ZerosStream(size);
}

std::string Seal(const std::string& record, const std::string& boundTo) {
  const Crypto::AESEncryptionParameters parameters;
  // The layout is IV, ciphertext, tag; GCM keeps the ciphertext as long as the record.
  std::string sealed(Crypto::kAesIvLength + record.size() + Crypto::kAesTagLength, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(sealed.data());
  // A fixed pattern (3, 44, 85 and so on), so that the same record seals to the same bytes in
  // every run.
  for (size_t i = 0; i < Crypto::kAesIvLength; ++i) bytes[i] = static_cast<uint8_t>(i * 41 + 3);
  CryptoPP::GCM<CryptoPP::AES>::Encryption cipher;
  cipher.SetKeyWithIV(parameters.Key.data(), parameters.Key.size(), bytes, Crypto::kAesIvLength);
  // boundTo goes in as additional authenticated data: the tag covers it but it is not stored, so
  // opening the record needs the same string.
  cipher.EncryptAndAuthenticate(bytes + Crypto::kAesIvLength, bytes + Crypto::kAesIvLength + record.size(),
                                Crypto::kAesTagLength, bytes, Crypto::kAesIvLength,
                                reinterpret_cast<const uint8_t*>(boundTo.data()), boundTo.size(),
                                reinterpret_cast<const uint8_t*>(record.data()), record.size());
  return sealed;
}

void PutParts(const std::wstring& path, const std::string& name, const std::vector<StoredPartRow>& parts) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(WStringToUtf8(path).c_str(), &db), SQLITE_OK);
  const std::string id = "(SELECT blob_id FROM blobs WHERE blob_name = '" + name + "')";
  // The transaction stays open until the COMMIT below, so that other connections do not see the
  // new count with the old parts.
  ASSERT_EQ(sqlite3_exec(db, ("BEGIN; DELETE FROM blobs_parts WHERE blob_id = " + id + "; UPDATE blobs SET number_of_parts = " +
                              std::to_string(parts.size()) + " WHERE blob_id = " + id).c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               ("INSERT INTO blobs_parts (blob_id, blob_part_number, blob_part_size, "
                                "is_blob_compressed, orig_size, blob_part_data) VALUES (" + id + ", ?, ?, ?, ?, ?)")
                                   .c_str(),
                               -1, &insert, nullptr),
            SQLITE_OK);
  for (size_t i = 0; i < parts.size(); ++i) {
    sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
    sqlite3_bind_int(insert, 2, static_cast<int>(parts[i].data.size()));
    sqlite3_bind_int(insert, 3, parts[i].compressed ? 1 : 0);
    sqlite3_bind_int64(insert, 4, parts[i].originalSize);
    // SQLITE_STATIC makes SQLite use the caller's bytes in place; parts outlives the step that
    // reads them.
    sqlite3_bind_blob(insert, 5, parts[i].data.data(), static_cast<int>(parts[i].data.size()), SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_reset(insert);
  }
  // An unfinalized statement would keep sqlite3_close from closing the database.
  sqlite3_finalize(insert);
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

}  // namespace VyrSAX::testing
