/*
 * Collects the bytes of one stored blob for the store, reads one back range by range, and counts
 * bytes still waiting to be written. Write gathers bytes in memory until they would pass
 * kStorageHoldsAtMost, then moves them to a stream; Commit, called directly or by the destructor,
 * ends either way once. For reading, the constructor opens the blob with a check and a decryption
 * step that share the binding found, then Seek picks a range and Read delivers from it.
 */
#include "documents/detail/SQLiteBlob.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"

namespace VyrSAX::Database {
namespace {

constexpr size_t kInitialReserve = 0x100000;

// How the parts of one level-7 blob are bound, as its first part shows.
enum class Binding { kUndecided, kPlace, kNameOnly };

}  // namespace

// For name "b" and part 2 of 3 the result is "b", a zero byte, then "part 2 of 3". The zero is
// added as a one-character string because a literal would end at it.
std::string PartBoundName(const std::string& name, const PartPlace& place) {
  // The zero byte keeps the place apart from any name our writers store.
  return name + std::string(1, '\0') + "part " + std::to_string(place.Number) + " of " + std::to_string(place.Count);
}

MSAXBlobInfoDBWriteImp::MSAXBlobInfoDBWriteImp(BlobCommit commit, BlobStreamOpen openStream, std::string name,
                                               std::shared_ptr<ISAXEncryptor> encryptor, uint64_t maxBlob)
    : m_Commit(std::move(commit)), m_OpenStream(std::move(openStream)), m_Name(std::move(name)), m_MaxBlob(maxBlob) {
  m_Bytes.reserve(kInitialReserve);
  // Without a whole-text encryptor both transforms stay empty. With one, both are prepared, as
  // only the size reached later decides whether the blob is committed from memory or streamed.
  if (encryptor == nullptr || !encryptor->NeedsWholeText()) return;
  // Stored without its encryption, the blob would read back as damaged: fail the write.
  m_Transform = [encryptor, name = m_Name](BlobBytes& bytes, const PartPlace& place) {
    const std::string in(bytes.begin(), bytes.end());
    std::string out;
    if (!encryptor->TransformEntry(out, in, PartBoundName(name, place))) {
      throw std::runtime_error("blob encryption failed");
    }
    bytes.assign(out.begin(), out.end());
    return false;
  };
  m_StreamTransform = [encryptor, name = m_Name](const PartPlace& place, uint64_t length,
                                                 const VyrSDK::FileIO::Encryption::PieceSource& in,
                                                 const VyrSDK::FileIO::Encryption::PieceSink& out) {
    if (!encryptor->TransformEntryPieces(length, in, out, PartBoundName(name, place))) {
      throw std::runtime_error("blob encryption failed");
    }
    return false;
  };
}

MSAXBlobInfoDBWriteImp::~MSAXBlobInfoDBWriteImp() {
  try {
    Commit();
  } catch (...) {
    // The store has set its write-failure flag; the container reports it.
  }
}

void MSAXBlobInfoDBWriteImp::Commit() {
  if (m_Committed) return;
  // The size is noted before the flag is set, because Held answers from m_CommittedSize
  // afterwards. The flag is set before the store is called, so a commit that throws is not tried
  // again by the destructor.
  m_CommittedSize = Held();
  m_Committed = true;
  if (m_Stream != nullptr) {
    const std::unique_ptr<VyrSDK::FileIO::SQLite::StoredBlobWriter> stream = std::move(m_Stream);
    stream->Finish();
    return;
  }
  BlobBytes bytes;
  bytes.swap(m_Bytes);
  if (m_Commit) m_Commit(m_Name, bytes, m_Transform);
}

void MSAXBlobInfoDBWriteImp::Discard() {
  m_CommittedSize = Held();
  // Marked as committed, the storage makes the destructor's Commit return at once and refuses
  // further writes.
  m_Committed = true;
  m_Stream.reset();
  BlobBytes().swap(m_Bytes);
}

uint32_t MSAXBlobInfoDBWriteImp::Held() const {
  if (m_Committed) return m_CommittedSize;
  return static_cast<uint32_t>(m_Stream != nullptr ? m_Stream->Size() : m_Bytes.size());
}

bool MSAXBlobInfoDBWriteImp::BeginBlob() {
  // Several document blobs may share this storage, so a blob starts at the bytes held now, and
  // GetSize counts from there.
  m_Start = Held();
  return true;
}

int MSAXBlobInfoDBWriteImp::Write(const void* bytes, int count) {
  if (m_Committed || count <= 0) return 0;
  const uint64_t held = Held();
  // Comparing with the room left avoids adding up to a wrapped sum. With a limit of 100 and 90
  // held, 10 more bytes pass and 11 raise; the inner min makes the room 0 rather than negative.
  if (static_cast<uint64_t>(count) > m_MaxBlob - std::min(held, m_MaxBlob)) {
    throw VyrSDK::FileIO::MSAXError::MDocumentTooLarge(L"entry " + Utf8ToWString(m_Name),
                                                       held + static_cast<uint64_t>(count), m_MaxBlob);
  }
  // The limit is 4,194,304 bytes: a write that reaches it exactly stays in memory, one byte more
  // opens the stream.
  if (m_Stream == nullptr && m_OpenStream && held + static_cast<uint64_t>(count) > kStorageHoldsAtMost) {
    std::unique_ptr<VyrSDK::FileIO::SQLite::StoredBlobWriter> stream = m_OpenStream(m_Name, m_StreamTransform);
    // The bytes held so far go first to keep the order. m_Stream is set only once they are
    // written, so if this throws, m_Bytes is still whole.
    stream->Write(m_Bytes.data(), m_Bytes.size());
    m_Stream = std::move(stream);
    BlobBytes().swap(m_Bytes);
  }
  if (m_Stream != nullptr) {
    m_Stream->Write(bytes, static_cast<size_t>(count));
    return count;
  }
  const auto* from = static_cast<const signed char*>(bytes);
  m_Bytes.insert(m_Bytes.end(), from, from + count);
  return count;
}

MSAXBlobInfoDBReadImp::MSAXBlobInfoDBReadImp(VyrSDK::FileIO::SQLite::SQLiteReader& store,
                                             std::string name,
                                             std::shared_ptr<ISAXDecryptor> decryptor, uint64_t maxBlob)
    : m_Name(std::move(name)) {
  using VyrSDK::FileIO::Encryption::IStoredContent;
  using VyrSDK::FileIO::MSAXError::MDecrypt;
  using VyrSDK::FileIO::MSAXError::MDocumentLimit;
  VyrSDK::FileIO::SQLite::ReadFunction read;
  if (decryptor != nullptr && decryptor->NeedsWholeText()) {
    // Check and Read are separate function objects, so they share the binding through this
    // pointer: what Check settles on the first part tells Read which name to decrypt under.
    auto binding = std::make_shared<Binding>(Binding::kUndecided);
    read.Check = [decryptor, name = m_Name, maxBlob, binding](IStoredContent& part, const PartPlace& place) {
      uint64_t length = 0;
      try {
        if (*binding != Binding::kNameOnly && decryptor->CheckEntry(part, PartBoundName(name, place), maxBlob, length)) {
          *binding = Binding::kPlace;
          return length;
        }
        // Never for a blob whose first part is bound to its place: that
        // would let its parts be moved again.
        if (*binding != Binding::kPlace && decryptor->CheckEntry(part, name, maxBlob, length)) {
          *binding = Binding::kNameOnly;
          return length;
        }
      } catch (const MDocumentLimit&) {
        throw MDocumentLimit(L"entry " + Utf8ToWString(name), maxBlob);
      }
      // Reached when the part passes under no name still allowed for this blob.
      throw MDecrypt();
    };
    read.Read = [decryptor, name = m_Name, binding](IStoredContent& part, const PartPlace& place, signed char* out,
                                                    uint64_t length) {
      const std::string bound = *binding == Binding::kNameOnly ? name : PartBoundName(name, place);
      if (!decryptor->DecryptEntry(part, bound, out, length)) throw MDecrypt();
    };
  }
  try {
    m_Blob = store.OpenBlob(m_Name, read, maxBlob);
  } catch (const VyrSDK::FileIO::SQLite::SQLiteError& error) {
    // Only the store's "too big" becomes the document limit error, which names the entry; other
    // store errors pass unchanged.
    if (error.Code != SQLITE_TOOBIG) throw;
    throw MDocumentLimit(L"entry " + Utf8ToWString(m_Name), maxBlob);
  }
}

bool MSAXBlobInfoDBReadImp::Seek(uint32_t offset, uint32_t size) {
  // Added in 64 bits, since offset 4294967290 and size 10 would wrap in 32. A refused range leaves
  // the earlier one in place.
  if (uint64_t{offset} + size > m_Blob->Size()) {
    throw VyrSDK::FileIO::SQLite::SQLiteError(
        "damaged blob store: blob " + m_Name + " holds " + std::to_string(m_Blob->Size()) +
            " bytes, the document names " + std::to_string(uint64_t{offset} + size),
        SQLITE_CORRUPT);
  }
  m_Start = offset;
  m_Position = offset;
  m_Size = size;
  return true;
}

int MSAXBlobInfoDBReadImp::Read(void* buffer, int count) {
  const uint64_t end = uint64_t{m_Start} + m_Size;
  // With start 100, size 50 and position 140, a request for 20 bytes gets 10, and the next one
  // gets 0.
  if (count <= 0 || m_Position >= end) return 0;
  // Never beyond the blob the reference names: the blobs after it in the
  // same stored blob are not its bytes.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), end - m_Position));
  // Seek made sure that the stored blob holds all of it.
  const size_t n = m_Blob->Read(m_Position, buffer, wanted);
  m_Position += n;
  return static_cast<int>(n);
}

void BlobMemoryBudget::WaitBelow(uint64_t limit) {
  if (limit == 0) return;
  while (m_Bytes.load() >= limit) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The flag lets a release that came after the count was read end the wait at once. The loop
    // then reads the count again, because a release may still leave it at or above the limit.
    m_Condition.wait(lock, [this] { return m_Released; });
    m_Released = false;
  }
}

void BlobMemoryBudget::Release(uint64_t bytes) {
  uint64_t held = m_Bytes.load();
  do {
    if (held < bytes) throw std::invalid_argument("wrong size");
  } while (!m_Bytes.compare_exchange_weak(held, held - bytes));
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Set under the mutex, so that a waiter cannot miss it between testing the flag and going to
    // sleep.
    m_Released = true;
  }
  m_Condition.notify_all();
}

}  // namespace VyrSAX::Database
