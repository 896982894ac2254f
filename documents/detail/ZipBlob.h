#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/DocumentLimits.h"
#include "documents/Encryption.h"
#include "documents/SAXPersist.h"
#include "documents/SAXBlob.h"
#include "documents/ZipArchive.h"
#include "documents/detail/ByteSpool.h"

// Blob storage of the zip container: one zip entry holds the bytes of one or
// more blobs back to back. At a level whose encryptor or decryptor needs the
// whole text, the entry holds the Transform of all its bytes.
namespace VyrSAX {

inline constexpr uint32_t kBlobBufferSize = 16384;

// Reads what is left of an open entry (at most what its data really holds).
std::string ReadRestOfEntry(MZipArchive& archive, MZipEntryHandle& entry);

// MSAXError::MFileWrite naming the archive when one of its writes failed for
// a reason of the system (a full disk); nothing otherwise.
void ThrowIfArchiveWriteFailed(const MZipArchive& archive);

class MSAXBlobFileInfo : public ISAXBlobInfoReadImp, public ISAXBlobInfoWriteImp {
 public:
  // Reading: opens the entry (MZipArchiveError::MFileNotFound when absent).
  // At a level that reads the entry whole, the entry is decrypted at the
  // first read; the decryptor checks it first (ISAXDecryptor::CheckEntry)
  // and holds it to `maxWholeEntry` bytes (MSAXError::MDocumentLimit), so
  // that only the decrypted entry is ever held; a rejected entry raises
  // MSAXError::MDecrypt.
  MSAXBlobFileInfo(MZipArchive* archive, const std::string& entryName,
                   std::shared_ptr<ISAXDecryptor> decryptor,
                   uint64_t maxWholeEntry = GetDocumentLimits().MaxBlobEntry);
  // Writing: creates the entry, stored when the encryptor's output is
  // already compressed (MZipArchiveError::MFileNotCreated when it fails).
  // At a level that transforms the entry whole, which a reader then holds
  // whole, a Write that would take the entry beyond `maxWholeEntry` bytes
  // raises MSAXError::MDocumentTooLarge and writes nothing; so does one
  // beyond kMaxBlobReference at every level.
  MSAXBlobFileInfo(MZipArchive* archive, const std::string& entryName, int compression,
                   std::shared_ptr<ISAXEncryptor> encryptor,
                   uint64_t maxWholeEntry = GetDocumentLimits().MaxBlobEntry);
  // A writing storage not finished yet is finished here; errors are then
  // swallowed (call Finish to see them).
  ~MSAXBlobFileInfo() override;
  MSAXBlobFileInfo(const MSAXBlobFileInfo&) = delete;
  MSAXBlobFileInfo& operator=(const MSAXBlobFileInfo&) = delete;

  // Writing: sends what is buffered (transformed at a whole-text level) and
  // closes the entry; false when any of the entry's bytes failed to reach the
  // archive. Called once.
  bool Finish();

  bool BeginBlob() override;
  int Write(const void* bytes, int count) override;
  // Size 0 positions at an empty blob: later reads give nothing. A blob the
  // entry does not hold whole raises MSAXError::MParse (the entry read
  // whole is decrypted for it first).
  bool Seek(uint32_t offset, uint32_t size) override;
  // Never more than the blob's size since the last Seek.
  int Read(void* buffer, int count) override;
  bool AtEnd() override;
  uint32_t GetStart() override;
  // Writing: bytes since BeginBlob. Reading: bytes of the blob not yet read.
  uint32_t GetSize() override;
  std::string GetName() override { return m_EntryName; }
  uint32_t GetPosition() override;

 private:
  bool WholeText() const;
  // Reading at a whole-text level: the entry decrypted into m_WholeEntry, once.
  void Decrypt();
  // Reading: the bytes the entry holds (decrypted at a whole-text level).
  uint64_t EntryBytes();
  void HandOn(const unsigned char* bytes, uint32_t count);
  void FlushBuffer();
  uint32_t Fetch(uint32_t wanted);
  void Fill();
  void SkipTo(uint32_t offset);
  uint32_t Used() const { return kBlobBufferSize - m_Free; }

  std::string m_EntryName;
  MZipArchive* m_Archive;
  uint32_t m_ReadPosition = 0;
  uint32_t m_BlobStart = 0;
  MZipEntryHandle m_Entry;
  std::vector<unsigned char> m_Buffer = std::vector<unsigned char>(kBlobBufferSize);
  unsigned char* m_Cursor = nullptr;
  uint32_t m_Available = 0;
  uint32_t m_Remaining = 0;
  uint32_t m_BlobLeft = 0;  // bytes of the blob a reader may still get
  uint32_t m_Free = kBlobBufferSize;
  uint32_t m_Flushed = 0;
  uint8_t m_Mode = 0;  // 0 reading, 1 writing
  bool m_Finished = false;
  std::shared_ptr<ISAXDecryptor> m_Decryptor;
  bool m_Decrypted = false;
  std::shared_ptr<ISAXEncryptor> m_Encryptor;
  // Writing at a whole-text level: the entry's bytes, encrypted at Finish.
  std::unique_ptr<detail::ByteSpool> m_HeldEntry;
  // Reading at a whole-text level: the entry decrypted.
  std::string m_WholeEntry;
  uint64_t m_MaxWholeEntry = UINT64_MAX;
  uint64_t m_EntrySize = 0;  // reading: the size the entry declares
};

// Hands the zip reader one reading storage at a time; owns the archive it
// opens on the document on first use.
class MSAXZipBlobSource {
 public:
  // Entries read whole are held to `maxWholeEntry` bytes (see MSAXBlobFileInfo).
  explicit MSAXZipBlobSource(std::wstring documentPath,
                             uint64_t maxWholeEntry = GetDocumentLimits().MaxBlobEntry)
      : m_Path(std::move(documentPath)), m_MaxWholeEntry(maxWholeEntry) {}
  ~MSAXZipBlobSource();
  MSAXZipBlobSource(const MSAXZipBlobSource&) = delete;
  MSAXZipBlobSource& operator=(const MSAXZipBlobSource&) = delete;

  // The storage positioned at the blob; it stays owned by the source.
  MSAXBlobFileInfo* OpenStorage(const std::string& entryName, uint32_t offset, uint32_t size,
                                std::shared_ptr<ISAXDecryptor> decryptor);
  MSAXBlobFileInfo* CurrentStorage() const { return m_Storage.get(); }
  void DeleteStorage() { m_Storage.reset(); }
  const std::wstring& GetPath() const { return m_Path; }

 private:
  std::wstring m_Path;
  uint64_t m_MaxWholeEntry;
  std::unique_ptr<MZipArchive> m_Archive;
  std::unique_ptr<MSAXBlobFileInfo> m_Storage;
};

}  // namespace VyrSAX
