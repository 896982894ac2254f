#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "documents/SAXContexts.h"
#include "documents/SAXReaderCore.h"
#include "documents/SAXWriterCore.h"
#include "documents/SQLiteBlobStore.h"
#include "documents/detail/ContainerTextWriter.h"

// The SQLite container: one document as named blobs of the blob store
// (SQLiteBlobStore.h) in one database:
//   "header.xml"  the document text as the XML writer produces it, encrypted for its level;
//   "blob_0000"   the level header (little-endian int32 level, level data);
//   other names   data blobs; several document blobs may lie in one, each
//                 referred to by "offset  size  name" as in the zip container.
// Every save is one transaction: it commits only when everything reached
// the store, and otherwise leaves the previous content.
namespace VyrSDK::FileIO {
class ThreadPool;
}

namespace VyrSAX::Database {

using VyrSDK::FileIO::SQLite::BlobBytes;
using VyrSDK::FileIO::SQLite::WriteTransform;

class MSAXBlobInfoDBWriteImp;
class MSAXBlobInfoDBReadImp;
class BlobMemoryBudget;
class MXMLWriterDB;

class MSAXWriterDBImp : public detail::MContainerTextWriterImp {
 public:
  // The context is required (std::invalid_argument without one); its pool
  // size, size hint and chunk size are taken now.
  MSAXWriterDBImp(std::shared_ptr<ISAXEncryptor> encryptor, int32_t compression,
                  int32_t textEncoding, std::shared_ptr<SAXContexts::ISAXDatabaseContext> context);
  // A save not closed is rolled back; its current blob is dropped.
  ~MSAXWriterDBImp() override;

  // Opens the context's connection for writing and the save's transaction,
  // and takes away what blob spools of killed saves left beside the
  // database; false on SQLiteError, but a write the disk refuses meanwhile
  // (a new database's schema, flushed to disk as it is made) raises
  // MFileWrite naming the database with the system's reason, as Close
  // reports it. std::invalid_argument for a compression level outside -1 to 9.
  // Where no file was at the path, the database the save makes there goes
  // again, with its journal, when the save fails (here or in Close) or is
  // abandoned: nothing is left at the name, as long as the name still leads
  // to the file the save made and nobody committed to it since. A previous
  // document stays.
  bool Open(const std::wstring& path) override;
  // Stores the document and the level header, deletes stored blobs this
  // save neither wrote nor kept, and commits. When a write failed the save
  // is rolled back and the first failure of the library is raised as
  // SQLiteError, or, when the disk refused a write (full, a file size
  // limit, an I/O error such as a failed flush to disk), as MFileWrite
  // naming the database with the system's reason (EIO where the library
  // keeps no error number for an I/O error), as the other containers
  // report it; false when the failure was no library error (an encryption
  // refused). Other store errors raise SQLiteError too.
  // Whatever the failure, the save has been rolled back when Close returns
  // or raises: the previous document byte for byte as it was, no journal
  // beside it (unless another process holds the database then, which
  // leaves the journal for the next reader to roll back).
  // HasBlob and CreateBlob () report a refused write the same way.
  bool Close() override;
  bool HasBlob(const std::string& name) override;
  // Null for an empty name and for a name this save already used or kept,
  // other than the current blob's (whose storage it continues).
  ISAXBlobWrite* CreateBlob(const std::string& name) override;
  // "blob_" and the first free number after the last stored name's.
  ISAXBlobWrite* CreateBlob() override;
  bool HasSeparateBlobStore() override { return true; }
  std::shared_ptr<ISAXEncryptor> GetEncryptor() override;
  void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) override;
  // The stored blob of that name survives this save; true.
  bool KeepBlob(const std::string& name) override;
  bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) override;

 private:
  MXMLWriterBase* TextWriter() override;
  // Open once the previous save is dropped; `nothingThere`: no file was at the path.
  bool OpenStore(const std::wstring& path, bool nothingThere);
  bool FinishSave();
  void CommitCurrentBlob();
  void CommitSync(const std::string& name, BlobBytes& bytes, const WriteTransform& transform);
  void CommitAsync(const std::string& name, BlobBytes& bytes, const WriteTransform& transform);
  // Waits for the pool and rolls back a save that was opened and not closed.
  void AbandonSave();
  // Everything of the save but its connection.
  void ReleaseStore();
  // Once the store is released: has the library roll back what the
  // failure left in the file, takes away the database this save made (and
  // its journal) while it is still the save's own, and lets the connection
  // go. Allocates nothing and never throws.
  void EndFailedSave() noexcept;
  // The database this save made, when its connection failed as it opened.
  void RemoveUnconnectedDatabase() noexcept;
  // Where no file was at the path: the file there now is the one the
  // connection made (when it is a regular file and the one the connection
  // has open).
  void NoteMadeDatabase() noexcept;
  // Under the connection's hold: the name leads to the file the save made,
  // which holds what it held when the save made it.
  bool StillTheMadeDatabase() noexcept;
  // Rolls back, releases the store and takes away a database the save made.
  void DropFailedSave() noexcept;

  std::shared_ptr<ISAXEncryptor> m_Encryptor;
  int32_t m_Compression;
  int32_t m_TextEncoding;
  int64_t m_SizeHint;
  int64_t m_ChunkSize;
  std::unique_ptr<VyrSDK::FileIO::SQLite::SQLiteWriter> m_StoreWriter;
  std::unique_ptr<VyrSDK::FileIO::SQLite::SQLiteReader> m_StoreReader;
  std::wstring m_Path;
  std::unique_ptr<MXMLWriterDB> m_TextWriter;
  std::unique_ptr<MSAXBlobInfoDBWriteImp> m_CurrentBlob;
  // Committed storages stay until the save ends: a blob writer over one may
  // still be asked for its extent.
  std::vector<std::unique_ptr<MSAXBlobInfoDBWriteImp>> m_CommittedBlobs;
  std::string m_CurrentBlobName;
  std::unordered_set<std::string> m_SaveNames;
  std::shared_ptr<SAXContexts::ISAXDatabaseContext> m_Context;
  std::unique_ptr<VyrSDK::FileIO::ThreadPool> m_Pool;
  std::unique_ptr<BlobMemoryBudget> m_Budget;
  std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnection> m_Connection;
  bool m_SaveOpen = false;
  // The database file the save made where nothing was at its path: a save
  // that fails or is abandoned leaves nothing at the name. Its native path
  // and its journal's are made at Open, and the file is known by its device
  // and inode, and its header as it was made, so that what took its name
  // meanwhile, or was committed to it, stays.
  bool m_MadeDatabase = false;
  std::string m_MadePath;
  std::string m_MadeJournalPath;
  uint64_t m_MadeDevice = 0;
  uint64_t m_MadeInode = 0;
  unsigned char m_MadeHeader[100] = {};
  // DocumentLimits::MaxBlobEntry when the save was opened.
  uint64_t m_MaxBlob = 0;
};

class MSAXReaderDBImp : public MSAXReaderImpBase {
 public:
  // The context (may be null, or not a database context) supplies the
  // connection; without one the reader opens the file itself, read-only.
  MSAXReaderDBImp(ISAXReader* owner, SAXObjectRegistry* registry,
                  std::shared_ptr<ISAXContext> context, std::shared_ptr<ISAXDecryptor> decryptor);
  ~MSAXReaderDBImp() override;

  // SQLiteError when the database cannot be opened; MParse for a damaged or
  // incomplete store or document; MDecrypt when the level header or the
  // decryption is refused; MDecryptUnknownLevel for a level without decryptor.
  void Read(const std::wstring& path, ISAXPersistBase* root) override;
  // SQLiteError (or MDecrypt) when the referenced stored blob is damaged.
  bool OpenBlob(ISAXBlobRead*& blob) override;
  int GetDecryptionLevel() override { return m_Level; }
  bool GetLevelName(std::wstring& name) override;
  std::shared_ptr<ISAXDecryptor> GetDecryptor() override;
  void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) override;
  // The database path while Read runs, else empty.
  void GetFilePath(std::wstring& path) override;

 private:
  void ReadDocument(ISAXPersistBase* root);
  // Reads the level header: the decryptor set for the read, or the one the
  // level names; m_Level is the stored level.
  std::shared_ptr<ISAXDecryptor> LevelDecryptor();

  int32_t m_Level = -1;
  // DocumentLimits::MaxBlobEntry when the read started.
  uint64_t m_MaxBlob = 0;
  std::unique_ptr<MSAXBlobInfoDBReadImp> m_CurrentStorage;
  std::unique_ptr<VyrSDK::FileIO::SQLite::SQLiteReader> m_StoreReader;
  std::shared_ptr<SAXContexts::ISAXDatabaseContext> m_Context;
  std::shared_ptr<ISAXDecryptor> m_Decryptor;
  // The decryptor of the document being read; its blobs need it too.
  std::shared_ptr<ISAXDecryptor> m_DocumentDecryptor;
  std::shared_ptr<VyrSDK::FileIO::SQLite::SQLiteConnection> m_Connection;
};

}  // namespace VyrSAX::Database
