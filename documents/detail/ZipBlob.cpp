/*
 * Writes document blobs one after another into a zip entry and reads them back by offset and size,
 * through one buffer. Write fills the buffer and FlushBuffer passes it to HandOn, which sends it
 * to the archive or, for a whole-text encryptor, holds it until Finish encrypts it into the entry.
 * For reading, Seek checks the range and moves there, then Read empties the buffer that Fill and
 * Fetch load from the archive or the decrypted entry. Seek must come first, as it sets how much
 * Read may deliver.
 */
#include "documents/detail/ZipBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "documents/SAXErrors.h"

namespace VyrSAX {
namespace {

using VyrSDK::FileIO::MSAXError::MDecrypt;
namespace ZipError = VyrSDK::FileIO::MZipArchiveError;

// The archive takes its counts as int, so larger ones are cut to pieces of at most 1,073,741,824
// bytes before the cast; 3 GiB are written in three calls.
constexpr int kMaxWrite = 1 << 30;

// An open entry as stored content: read front to back, rewound by opening
// it again. Its size is the one it declares, which is all the archive
// inflates.
class EntryContent : public VyrSDK::FileIO::Encryption::IStoredContent {
 public:
  EntryContent(MZipArchive& archive, MZipEntryHandle& entry, uint64_t size)
      : m_Archive(archive), m_Entry(entry), m_Size(size) {}

  uint64_t Size() override { return m_Size; }
  // m_Entry refers to the storage's own handle, so the storage goes on with the reopened entry and
  // closes that one in the end.
  void Rewind() override {
    m_Archive.CloseEntry(m_Entry);
    m_Entry = m_Archive.OpenEntry(m_Entry.Name.c_str());
  }
  // True only when all `count` bytes came; an entry that ends early gives false, even though part
  // of the buffer is filled.
  bool Read(void* buffer, size_t count) override {
    auto* out = static_cast<char*>(buffer);
    while (count > 0) {
      const int n = m_Archive.ReadFromEntry(m_Entry, out, static_cast<int>(std::min<size_t>(count, kMaxWrite)));
      if (n <= 0) return false;
      out += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  MZipArchive& m_Archive;
  MZipEntryHandle& m_Entry;
  uint64_t m_Size;
};

void WriteAll(MZipArchive& archive, MZipEntryHandle& entry, const uint8_t* bytes, size_t count) {
  for (size_t at = 0; at < count;) {
    const int n = static_cast<int>(std::min<size_t>(count - at, kMaxWrite));
    archive.WriteToEntry(entry, bytes + at, n);
    at += static_cast<size_t>(n);
  }
}

}  // namespace

// A system error of 0 means that no write failed, and the call returns. Otherwise the error raised
// names the archive's path and the system's reason.
void ThrowIfArchiveWriteFailed(const MZipArchive& archive) {
  if (archive.WriteSystemError() != 0) {
    throw VyrSDK::FileIO::MSAXError::MFileWrite(archive.WritePath(), archive.WriteSystemError());
  }
}

// Starts where earlier reads of the entry stopped and ends at the first read that delivers
// nothing.
std::string ReadRestOfEntry(MZipArchive& archive, MZipEntryHandle& entry) {
  std::string bytes;
  std::vector<char> chunk(65536);
  for (int n; (n = archive.ReadFromEntry(entry, chunk.data(), static_cast<int>(chunk.size()))) > 0;) {
    bytes.append(chunk.data(), static_cast<size_t>(n));
  }
  return bytes;
}

MSAXBlobFileInfo::MSAXBlobFileInfo(MZipArchive* archive, const std::string& entryName,
                                   std::shared_ptr<ISAXDecryptor> decryptor, uint64_t maxWholeEntry)
    : m_EntryName(entryName),
      m_Archive(archive),
      m_Mode(0),
      m_Decryptor(std::move(decryptor)),
      m_MaxWholeEntry(maxWholeEntry) {
  m_Cursor = m_Buffer.data();
  m_Entry = m_Archive->OpenEntry(entryName.c_str());
  MZipEntryInfo info;
  if (!m_Archive->GetCurrentEntryInfo(info)) throw ZipError::MFileNotFound(Utf8ToWString(entryName));
  // Seek measures references against this size when the entry is not decrypted whole.
  m_EntrySize = info.UncompressedSize;
}

MSAXBlobFileInfo::MSAXBlobFileInfo(MZipArchive* archive, const std::string& entryName,
                                   int compression, std::shared_ptr<ISAXEncryptor> encryptor,
                                   uint64_t maxWholeEntry)
    : m_EntryName(entryName),
      m_Archive(archive),
      m_Mode(1),
      m_Encryptor(std::move(encryptor)),
      m_MaxWholeEntry(maxWholeEntry) {
  m_Cursor = m_Buffer.data();
  // Output that the encryptor has already compressed goes in with compression 0, so that it is not
  // compressed a second time.
  const bool stored = m_Encryptor != nullptr && m_Encryptor->IsOutputCompressed();
  m_Entry = m_Archive->CreateEntry(entryName.c_str(), stored ? 0 : compression);
  // Held in memory only: the clear bytes of an encrypted entry never go to a file.
  if (WholeText()) m_HeldEntry = std::make_unique<detail::ByteSpool>(UINT64_MAX, std::wstring(), std::wstring());
}

MSAXBlobFileInfo::~MSAXBlobFileInfo() {
  if (m_Mode == 1) {
    try {
      if (!m_Finished) Finish();
    } catch (...) {
      // A destructor must not throw; Finish reports the failure to those who ask.
    }
    return;
  }
  m_Archive->CloseEntry(m_Entry);
}

// Decides for both directions whether bytes pass straight through or the entry is handled in one
// piece; mode 1 is writing and asks the encryptor, otherwise the decryptor is asked.
bool MSAXBlobFileInfo::WholeText() const {
  if (m_Mode == 1) return m_Encryptor != nullptr && m_Encryptor->NeedsWholeText();
  return m_Decryptor != nullptr && m_Decryptor->NeedsWholeText();
}

bool MSAXBlobFileInfo::Finish() {
  if (m_Mode != 1 || m_Finished) return false;
  // Set before the work starts, so that the destructor does not run a failed Finish a second time.
  m_Finished = true;
  bool ok = true;
  try {
    // The buffer must be emptied before the encryption below, or the held entry would lack its
    // last bytes.
    if (Used() > 0) FlushBuffer();
    if (WholeText()) {
      // Encrypted into the entry as it is made: the entry's bytes are held
      // once, as the reader holds them.
      const auto write = [this](const uint8_t* bytes, size_t count) {
        WriteAll(*m_Archive, m_Entry, bytes, count);
      };
      ok = m_Encryptor->TransformEntryPieces(m_HeldEntry->Size(), m_HeldEntry->Pieces(0, m_HeldEntry->Size()), write,
                                             m_EntryName);
      m_HeldEntry.reset();
    }
  } catch (const ZipError::MGeneric&) {
    ok = false;
  }
  std::vector<unsigned char>().swap(m_Buffer);
  m_Cursor = nullptr;
  // Closed in every case; a write that failed earlier makes the close fail.
  return m_Archive->CloseEntry(m_Entry) && ok;
}

bool MSAXBlobFileInfo::BeginBlob() {
  // The start counts flushed and buffered bytes alike: with 500 flushed and 20 buffered the blob
  // starts at 520, and after 30 more bytes GetSize gives 550 - 520 = 30.
  m_BlobStart = m_Flushed + Used();
  return true;
}

void MSAXBlobFileInfo::HandOn(const unsigned char* bytes, uint32_t count) {
  if (WholeText()) {
    m_HeldEntry->Append(bytes, count);
    return;
  }
  try {
    m_Archive->WriteToEntry(m_Entry, bytes, static_cast<int>(count));
  } catch (const ZipError::MInflate&) {
    // An archive error caused by the system is raised as a file write error with its reason; if
    // there was none, the archive's own error goes on.
    ThrowIfArchiveWriteFailed(*m_Archive);
    throw;
  }
}

void MSAXBlobFileInfo::FlushBuffer() {
  // The count is taken before the buffer is reset. The reset comes before HandOn, so if that
  // throws, the same bytes are not handed on again by a later flush.
  const uint32_t used = Used();
  m_Free = kBlobBufferSize;
  m_Cursor = m_Buffer.data();
  HandOn(m_Buffer.data(), used);
  m_Flushed += used;
}

int MSAXBlobFileInfo::Write(const void* bytes, int count) {
  if (m_Mode != 1 || m_Finished || count <= 0) return 0;
  const uint64_t held = uint64_t{m_Flushed} + Used();
  // Read whole, the entry is held to the reader's limit; at every level its
  // blobs' offsets and sizes must fit their references.
  const uint64_t limit = WholeText() ? std::min(m_MaxWholeEntry, kMaxBlobReference) : kMaxBlobReference;
  // Compared with the room left, so nothing can wrap: with a limit of 100 and 95 held, 5 bytes
  // pass and 6 raise before any byte is copied.
  if (static_cast<uint64_t>(count) > limit - std::min(held, limit)) {
    throw VyrSDK::FileIO::MSAXError::MDocumentTooLarge(L"entry " + Utf8ToWString(m_EntryName),
                                                       held + static_cast<uint64_t>(count), limit);
  }
  const auto* from = static_cast<const unsigned char*>(bytes);
  auto left = static_cast<uint32_t>(count);
  if (left <= m_Free) {
    std::memcpy(m_Cursor, from, left);
    m_Cursor += left;
    m_Free -= left;
    return count;
  }
  if (m_Free == 0) FlushBuffer();
  // With 10 bytes free and 25 to write, 10 fill the buffer, it is flushed, and the other 15 stay
  // in it if they fit. A last piece that fills the buffer exactly is also kept, and flushed by the
  // next write or by Finish.
  while (left > m_Free) {
    std::memcpy(m_Cursor, from, m_Free);
    from += m_Free;
    left -= m_Free;
    m_Free = 0;
    FlushBuffer();
  }
  std::memcpy(m_Cursor, from, left);
  m_Cursor += left;
  m_Free -= left;
  return count;
}

void MSAXBlobFileInfo::Decrypt() {
  if (m_Decrypted) return;
  // Checked (level 7: authenticated) as it streams by, then decrypted into
  // the one copy that is held.
  EntryContent stored(*m_Archive, m_Entry, m_EntrySize);
  uint64_t length = 0;
  // The length must also fit size_t, or the resize below would get a shortened value where size_t
  // is narrower than 64 bits.
  if (!m_Decryptor->CheckEntry(stored, m_EntryName, m_MaxWholeEntry, length) || length > SIZE_MAX) {
    throw MDecrypt();
  }
  m_WholeEntry.resize(static_cast<size_t>(length));
  if (!m_Decryptor->DecryptEntry(stored, m_EntryName, m_WholeEntry.data(), length)) {
    // Drops whatever the failed decryption left. As m_Decrypted stays false, a later call starts
    // over instead of using it.
    std::string().swap(m_WholeEntry);
    throw MDecrypt();
  }
  m_Decrypted = true;
}

uint64_t MSAXBlobFileInfo::EntryBytes() {
  // Blob offsets count clear bytes, so for a whole-text entry only the decrypted size can be
  // compared with them, and asking for it decrypts the entry.
  if (!WholeText()) return m_EntrySize;
  Decrypt();
  return m_WholeEntry.size();
}

// Loads the next piece over the old buffer contents, so bytes not yet delivered are lost.
// m_ReadPosition counts the bytes brought into the buffer, not those delivered: the next byte to
// deliver lies at m_ReadPosition - m_Available.
uint32_t MSAXBlobFileInfo::Fetch(uint32_t wanted) {
  if (WholeText()) Decrypt();
  const uint32_t chunk = std::min(wanted, kBlobBufferSize);
  m_Cursor = m_Buffer.data();
  uint32_t got = 0;
  if (WholeText()) {
    const size_t held = m_WholeEntry.size();
    got = m_ReadPosition >= held ? 0 : static_cast<uint32_t>(std::min<size_t>(chunk, held - m_ReadPosition));
    std::memcpy(m_Buffer.data(), m_WholeEntry.data() + m_ReadPosition, got);
  } else if (chunk > 0) {
    got = static_cast<uint32_t>(m_Archive->ReadFromEntry(m_Entry, m_Buffer.data(), static_cast<int>(chunk)));
  }
  m_Available = got;
  m_ReadPosition += got;
  return got;
}

// Asks for no more than the current blob's size in total. Since SkipTo may already have loaded
// part of the blob, m_Remaining is only an upper bound, and Read makes the exact cut with
// m_BlobLeft.
void MSAXBlobFileInfo::Fill() {
  const uint32_t got = Fetch(std::min(m_Remaining, kBlobBufferSize));
  m_Remaining -= std::min(got, m_Remaining);
}

// The entry can only be read forward, so bytes before the offset are fetched and passed over. With
// pieces of 1000 and offset 2300, three fetches reach 3000; 700 bytes are then available and the
// cursor stands 300 into the buffer. The offset must not lie before the cursor, which Seek
// ensures.
void MSAXBlobFileInfo::SkipTo(uint32_t offset) {
  uint32_t held = static_cast<uint32_t>(m_Cursor - m_Buffer.data()) + m_Available;
  while (m_ReadPosition < offset) {
    held = Fetch(kBlobBufferSize);
    if (held == 0) {
      m_Available = 0;
      m_Cursor = m_Buffer.data();
      return;
    }
  }
  m_Available = m_ReadPosition - offset;
  m_Cursor = m_Buffer.data() + (held - m_Available);
}

bool MSAXBlobFileInfo::Seek(uint32_t offset, uint32_t size) {
  // A blob the entry does not hold whole would read back short.
  const uint64_t held = EntryBytes();
  if (uint64_t{offset} + size > held) {
    // With nothing left to deliver, a Read after the failure returns 0 instead of bytes of the
    // earlier blob.
    m_BlobLeft = 0;
    throw VyrSDK::FileIO::MSAXError::MParse(L"damaged document: entry " + Utf8ToWString(m_EntryName) + L" holds " +
                                            std::to_wstring(held) + L" bytes, the document names " +
                                            std::to_wstring(uint64_t{offset} + size));
  }
  m_BlobLeft = size;
  // An empty blob needs no bytes, so the read position stays where it is.
  if (size == 0) return true;
  m_Remaining = size;
  // The left side is compared with the cursor's place in the entry. At read position 1000 with 700
  // available that is 300: offset 300 goes on from the buffer, offset 299 starts the entry again
  // from its beginning.
  if (static_cast<int64_t>(offset) <
      static_cast<int64_t>(m_ReadPosition) - static_cast<int64_t>(m_Available)) {
    m_Archive->CloseEntry(m_Entry);
    m_Entry = m_Archive->OpenEntry(m_EntryName.c_str());
    m_ReadPosition = 0;
    m_Available = 0;
    m_Cursor = m_Buffer.data();
  }
  SkipTo(offset);
  return true;
}

int MSAXBlobFileInfo::Read(void* buffer, int count) {
  if (m_Mode != 0 || count <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  // The buffer may hold bytes of the blobs that follow, so the request is cut to what is left of
  // this one.
  const uint32_t wanted = std::min(static_cast<uint32_t>(count), m_BlobLeft);
  uint32_t delivered = 0;
  while (delivered < wanted) {
    if (m_Available == 0) {
      Fill();
      // The source has no more bytes; what was delivered so far is returned as a short count.
      if (m_Available == 0) break;
    }
    const uint32_t n = std::min(m_Available, wanted - delivered);
    std::memcpy(out + delivered, m_Cursor, n);
    m_Cursor += n;
    m_Available -= n;
    delivered += n;
  }
  m_BlobLeft -= delivered;
  return static_cast<int>(delivered);
}

// Answers for the whole entry, not for the blob that Seek chose.
bool MSAXBlobFileInfo::AtEnd() {
  if (WholeText()) return m_ReadPosition >= m_WholeEntry.size();
  return m_Archive->AtEntryEnd(m_Entry);
}

uint32_t MSAXBlobFileInfo::GetStart() { return m_Mode == 1 ? m_BlobStart : 0; }

uint32_t MSAXBlobFileInfo::GetSize() {
  return m_Mode == 1 ? m_Flushed + Used() - m_BlobStart : m_BlobLeft;
}

uint32_t MSAXBlobFileInfo::GetPosition() { return m_Mode == 1 ? 0 : m_ReadPosition; }

MSAXZipBlobSource::~MSAXZipBlobSource() {
  // The storage closes its entry through the archive when it is destroyed, so it has to go first.
  m_Storage.reset();
  m_Archive.reset();
}

MSAXBlobFileInfo* MSAXZipBlobSource::OpenStorage(const std::string& entryName, uint32_t offset,
                                                 uint32_t size,
                                                 std::shared_ptr<ISAXDecryptor> decryptor) {
  if (m_Archive == nullptr) {
    m_Archive = std::make_unique<MZipArchive>();
    m_Archive->OpenRead(m_Path.c_str());
  }
  if (m_Storage == nullptr || m_Storage->GetName() != entryName) {
    // Dropped before the new one is made, so that its entry is closed before the archive opens
    // another. The source keeps ownership of the storage it returns, and a call for another entry
    // ends the earlier pointer.
    m_Storage.reset();
    m_Storage = std::make_unique<MSAXBlobFileInfo>(m_Archive.get(), entryName, std::move(decryptor),
                                                   m_MaxWholeEntry);
  }
  m_Storage->Seek(offset, size);
  return m_Storage.get();
}

}  // namespace VyrSAX
