#include "documents/detail/SQLiteBlob.h"

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <stdexcept>

#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"

namespace VyrSAX::Database {
namespace {

constexpr size_t kInitialReserve = 0x100000;

}  // namespace

MSAXBlobInfoDBWriteImp::MSAXBlobInfoDBWriteImp(BlobCommit commit, std::string name,
                                               std::shared_ptr<ISAXEncryptor> encryptor, uint64_t maxBlob)
    : m_Commit(std::move(commit)), m_Name(std::move(name)), m_MaxBlob(maxBlob) {
  m_Bytes.reserve(kInitialReserve);
  if (encryptor == nullptr || !encryptor->NeedsWholeText()) return;
  m_Transform = [encryptor, name = m_Name](BlobBytes& bytes) {
    const std::string in(bytes.begin(), bytes.end());
    std::string out;
    // Stored without its encryption, the blob would read back as damaged: fail the write.
    if (!encryptor->TransformEntry(out, in, name)) throw std::runtime_error("blob encryption failed");
    bytes.assign(out.begin(), out.end());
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
  m_Committed = true;
  m_CommittedSize = static_cast<uint32_t>(m_Bytes.size());
  BlobBytes bytes;
  bytes.swap(m_Bytes);
  if (m_Commit) m_Commit(m_Name, bytes, m_Transform);
}

void MSAXBlobInfoDBWriteImp::Discard() {
  m_Committed = true;
  m_CommittedSize = static_cast<uint32_t>(m_Bytes.size());
  BlobBytes().swap(m_Bytes);
}

uint32_t MSAXBlobInfoDBWriteImp::Held() const {
  return m_Committed ? m_CommittedSize : static_cast<uint32_t>(m_Bytes.size());
}

bool MSAXBlobInfoDBWriteImp::BeginBlob() {
  m_Start = Held();
  return true;
}

int MSAXBlobInfoDBWriteImp::Write(const void* bytes, int count) {
  if (m_Committed || count <= 0) return 0;
  const uint64_t held = m_Bytes.size();
  if (static_cast<uint64_t>(count) > m_MaxBlob - std::min(held, m_MaxBlob)) {
    throw VyrSDK::FileIO::MSAXError::MDocumentTooLarge(L"entry " + Utf8ToWString(m_Name),
                                                       held + static_cast<uint64_t>(count), m_MaxBlob);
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
  VyrSDK::FileIO::SQLite::ReadFunction read;
  if (decryptor != nullptr && decryptor->NeedsWholeText()) {
    read.Check = [decryptor, name = m_Name, maxBlob](IStoredContent& part) {
      uint64_t length = 0;
      if (!decryptor->CheckEntry(part, name, maxBlob, length)) throw MDecrypt();
      return length;
    };
    read.Read = [decryptor, name = m_Name](IStoredContent& part, signed char* out, uint64_t length) {
      if (!decryptor->DecryptEntry(part, name, out, length)) throw MDecrypt();
    };
  }
  try {
    m_Bytes = store.LoadBlob(m_Name, read, maxBlob);
  } catch (const VyrSDK::FileIO::SQLite::SQLiteError& error) {
    if (error.Code != SQLITE_TOOBIG) throw;
    throw VyrSDK::FileIO::MSAXError::MDocumentLimit(L"entry " + Utf8ToWString(m_Name), maxBlob);
  }
}

bool MSAXBlobInfoDBReadImp::Seek(uint32_t offset, uint32_t size) {
  m_Start = offset;
  m_Position = offset;
  m_Size = size;
  return true;
}

int MSAXBlobInfoDBReadImp::Read(void* buffer, int count) {
  if (count <= 0 || m_Position >= m_Bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), m_Bytes.size() - m_Position);
  std::memcpy(buffer, m_Bytes.data() + m_Position, static_cast<size_t>(n));
  m_Position += n;
  return static_cast<int>(n);
}

void BlobMemoryBudget::WaitBelow(uint64_t limit) {
  if (limit == 0) return;
  while (m_Bytes.load() >= limit) {
    std::unique_lock<std::mutex> lock(m_Mutex);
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
    m_Released = true;
  }
  m_Condition.notify_all();
}

}  // namespace VyrSAX::Database
