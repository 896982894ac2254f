#include "documents/SQLiteContainer.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "documents/DocumentLimits.h"
#include "documents/SAXErrors.h"
#include "documents/ThreadPool.h"
#include "documents/ValueText.h"
#include "documents/XMLWriter.h"
#include "documents/ZipContainer.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/SQLiteBlob.h"

namespace VyrSAX::Database {

using VyrSDK::FileIO::ThreadPool;
using VyrSDK::FileIO::SQLite::SQLiteConnection;
using VyrSDK::FileIO::SQLite::SQLiteError;
using VyrSDK::FileIO::SQLite::SQLiteReader;
using VyrSDK::FileIO::SQLite::SQLiteWriter;
using VyrSDK::FileIO::SQLite::VerifyBlobStoreSchema;
namespace SaxError = VyrSDK::FileIO::MSAXError;

namespace {

const char kDocumentBlob[] = "header.xml";
const char kLevelHeaderBlob[] = "blob_0000";
constexpr size_t kTextReserve = 1048576;

[[noreturn]] void NotImplemented() { throw std::logic_error("Not implemented yet"); }

// A store write the disk refused is reported as every container reports it:
// the database file with the system's reason. SQLITE_FULL without an error
// number is a write the system cut short, which only a full disk (or a file
// size limit) does. An I/O error whose number the library does not keep (a
// flush to disk that fails as a commit ends) is the one its words name,
// "disk I/O error": EIO.
[[noreturn]] void RethrowAsFileWrite(const SQLiteError& error, const std::wstring& path) {
  if (error.Code == SQLITE_FULL) throw SaxError::MFileWrite(path, error.SystemError != 0 ? error.SystemError : ENOSPC);
  if (error.Code == SQLITE_IOERR) throw SaxError::MFileWrite(path, error.SystemError != 0 ? error.SystemError : EIO);
  throw error;
}

}  // namespace

// The document text, collected in memory and stored through the pool when
// the document is finished.
class MXMLWriterDB : public MXMLWriterBase {
 public:
  MXMLWriterDB(SQLiteWriter* store, std::shared_ptr<ISAXEncryptor> encryptor, ThreadPool* pool,
               int32_t textEncoding)
      : MXMLWriterBase(encryptor, textEncoding),
        m_Store(store),
        m_Pool(pool),
        m_Encryptor(std::move(encryptor)) {
    m_Text.reserve(kTextReserve);
    SetEntryName(kDocumentBlob);
    StartDocument();
  }

  bool WriteBytes(const void* bytes, size_t count) override {
    const auto* from = static_cast<const signed char*>(bytes);
    m_Text.insert(m_Text.end(), from, from + count);
    return true;
  }

  // Encrypts the text and hands it and the level header to the store; false,
  // with nothing stored, when the text cannot be encrypted.
  bool FinishDocument() {
    if (!Flush()) return false;
    if (!m_Encryptor->NeedsWholeText() && !m_Encryptor->EncryptInPlace(m_Text.data(), m_Text.size())) {
      return false;
    }
    m_Store->AsyncWriteBlob(*m_Pool, kDocumentBlob, std::move(m_Text), SQLiteWriter::kInsert, {}, {});
    const std::vector<uint8_t> header = m_Encryptor->GetHeader();
    m_Store->AsyncWriteBlob(*m_Pool, kLevelHeaderBlob, BlobBytes(header.begin(), header.end()),
                            SQLiteWriter::kInsert, {}, {});
    return true;
  }

 private:
  SQLiteWriter* m_Store;
  ThreadPool* m_Pool;
  std::shared_ptr<ISAXEncryptor> m_Encryptor;
  BlobBytes m_Text;
};

MSAXWriterDBImp::MSAXWriterDBImp(std::shared_ptr<ISAXEncryptor> encryptor, int32_t compression,
                                 int32_t textEncoding,
                                 std::shared_ptr<SAXContexts::ISAXDatabaseContext> context)
    : m_Encryptor(std::move(encryptor)),
      m_Compression(compression),
      m_TextEncoding(textEncoding),
      m_Context(std::move(context)) {
  if (m_Context == nullptr) throw std::invalid_argument("SQLite container without database context");
  m_SizeHint = m_Context->GetSizeHint();
  m_ChunkSize = m_Context->GetChunkSize();
  m_Pool = std::make_unique<ThreadPool>(m_Context->GetThreadCount());
  m_Budget = std::make_unique<BlobMemoryBudget>();
  m_SaveNames.reserve(8);
}

MSAXWriterDBImp::~MSAXWriterDBImp() {
  DropFailedSave();
  // Workers run their last callbacks against the budget before it goes.
  m_Pool.reset();
  m_Budget.reset();
}

void MSAXWriterDBImp::AbandonSave() {
  if (m_CurrentBlob != nullptr) m_CurrentBlob->Discard();
  m_CurrentBlob.reset();
  m_TextWriter.reset();
  if (m_StoreWriter != nullptr) m_StoreWriter->WaitAll();
  if (m_SaveOpen && m_Connection != nullptr) {
    m_SaveOpen = false;
    m_Connection->RollbackTransaction();
  }
  m_SaveOpen = false;
}

void MSAXWriterDBImp::ReleaseStore() {
  m_CurrentBlob.reset();
  m_CommittedBlobs.clear();
  m_TextWriter.reset();
  m_StoreReader.reset();
  m_StoreWriter.reset();
}

void MSAXWriterDBImp::EndFailedSave() noexcept {
  if (m_Connection == nullptr) {
    RemoveUnconnectedDatabase();
    return;
  }
  // Another owner of the connection (the context's) keeps the file in use.
  const bool alone = m_Connection.use_count() == 1;
  // The library plays the journal back as it takes the hold, before the
  // save returns: the file alone is the previous document again.
  if (m_Connection->HoldAfterFailure()) {
    if (m_MadeDatabase && alone && StillTheMadeDatabase()) {
      ::unlink(m_MadePath.c_str());
      // The journal of a database that is gone restores nothing.
      ::unlink(m_MadeJournalPath.c_str());
    }
    m_Connection->LetGo();
  }
  m_MadeDatabase = false;
  m_Connection.reset();
}

bool MSAXWriterDBImp::StillTheMadeDatabase() noexcept {
  unsigned char header[100];
  struct stat found {};
  return !m_Connection->FileMoved() && m_Connection->ReadFileHeader(header) &&
         std::memcmp(header, m_MadeHeader, sizeof header) == 0 && ::lstat(m_MadePath.c_str(), &found) == 0 &&
         static_cast<uint64_t>(found.st_dev) == m_MadeDevice && static_cast<uint64_t>(found.st_ino) == m_MadeInode;
}

// The connection failed as it made the database (its schema refused): no
// one holds the file, which holds no document of ours.
void MSAXWriterDBImp::RemoveUnconnectedDatabase() noexcept {
  if (!m_MadeDatabase) return;
  m_MadeDatabase = false;
  struct stat found {};
  if (::lstat(m_MadePath.c_str(), &found) != 0 || static_cast<uint64_t>(found.st_dev) != m_MadeDevice ||
      static_cast<uint64_t>(found.st_ino) != m_MadeInode) {
    return;
  }
  ::unlink(m_MadePath.c_str());
  ::unlink(m_MadeJournalPath.c_str());
}

void MSAXWriterDBImp::DropFailedSave() noexcept {
  try {
    AbandonSave();
  } catch (...) {
    // The hold below ends what the rollback could not.
  }
  ReleaseStore();
  EndFailedSave();
}

bool MSAXWriterDBImp::Open(const std::wstring& path) {
  try {
    DropFailedSave();
    // Where nothing is at the path, the library makes the database as the
    // connection opens (and writes its schema at once): that file is this save's.
    const std::filesystem::path native = detail::ToNativePath(path);
    struct stat before {};
    const bool nothingThere = !native.empty() && ::lstat(native.c_str(), &before) != 0 && errno == ENOENT;
    if (nothingThere) {
      m_MadePath = native.string();
      m_MadeJournalPath = m_MadePath + "-journal";
    }
    const bool opened = OpenStore(path, nothingThere);
    if (!opened) DropFailedSave();
    return opened;
  } catch (const SQLiteError& error) {
    DropFailedSave();
    // A new database's schema is written and flushed as it opens: a disk
    // that refuses that fails the save saying why, as it would later.
    if (error.Code == SQLITE_FULL || error.Code == SQLITE_IOERR) RethrowAsFileWrite(error, path);
    return false;
  } catch (...) {
    DropFailedSave();
    throw;
  }
}

void MSAXWriterDBImp::NoteMadeDatabase() noexcept {
  struct stat made {};
  if (::lstat(m_MadePath.c_str(), &made) != 0 || !S_ISREG(made.st_mode)) return;
  if (m_Connection != nullptr && (m_Connection->FileMoved() || !m_Connection->ReadFileHeader(m_MadeHeader))) return;
  m_MadeDatabase = true;
  m_MadeDevice = static_cast<uint64_t>(made.st_dev);
  m_MadeInode = static_cast<uint64_t>(made.st_ino);
}

bool MSAXWriterDBImp::OpenStore(const std::wstring& path, bool nothingThere) {
  // The file the connection made is this save's, also when it failed after making it.
  try {
    m_Connection = m_Context->GetConnection(path, 2);
  } catch (...) {
    if (nothingThere) NoteMadeDatabase();
    throw;
  }
  if (nothingThere) NoteMadeDatabase();
  if (m_Connection == nullptr) return false;
  m_StoreWriter = std::make_unique<SQLiteWriter>(m_Connection);
  // What a save killed while its blob's spool had a name left beside the document.
  m_StoreWriter->RemoveLeftSpools();
  m_StoreWriter->SetCompressionLevel(m_Compression);
  m_StoreReader = std::make_unique<SQLiteReader>(m_Connection);
  m_Path = path;
  // What a reader holds a stored blob to, and no more than a reference reaches.
  m_MaxBlob = SavedBlobLimit(GetDocumentLimits(), true);
  m_TextWriter = std::make_unique<MXMLWriterDB>(m_StoreWriter.get(), m_Encryptor, m_Pool.get(),
                                                m_TextEncoding);
  m_StoreWriter->WaitAll();
  m_StoreWriter->ClearWriteFailed();
  const int64_t chunk = std::clamp<int64_t>(m_ChunkSize, 0, std::numeric_limits<int32_t>::max());
  m_Connection->BeginTransaction(m_SizeHint, static_cast<int32_t>(chunk));
  m_SaveOpen = true;
  m_SaveNames.clear();
  m_SaveNames.insert(kLevelHeaderBlob);
  m_SaveNames.insert(kDocumentBlob);
  m_CurrentBlobName.clear();
  return true;
}

MXMLWriterBase* MSAXWriterDBImp::TextWriter() { return m_TextWriter.get(); }

std::shared_ptr<ISAXEncryptor> MSAXWriterDBImp::GetEncryptor() { NotImplemented(); }

void MSAXWriterDBImp::SetEncryptor(std::shared_ptr<ISAXEncryptor>) { NotImplemented(); }

bool MSAXWriterDBImp::HasBlob(const std::string& name) {
  if (m_SaveNames.count(name) != 0) return true;
  try {
    return m_StoreReader != nullptr && m_StoreReader->Exists(name);
  } catch (const SQLiteError& error) {
    RethrowAsFileWrite(error, m_Path);
  }
}

bool MSAXWriterDBImp::KeepBlob(const std::string& name) {
  m_SaveNames.insert(name);
  return true;
}

void MSAXWriterDBImp::CommitSync(const std::string& name, BlobBytes& bytes,
                                 const WriteTransform& transform) {
  m_StoreWriter->WriteBlob(name, bytes, transform);
}

void MSAXWriterDBImp::CommitAsync(const std::string& name, BlobBytes& bytes,
                                  const WriteTransform& transform) {
  // Counted twice: the pool holds the bytes and their transformed copy.
  const uint64_t held = 2 * static_cast<uint64_t>(bytes.size());
  m_Budget->Add(held);
  // Released once, by the last part of the blob to finish.
  auto partsLeft = std::make_shared<std::atomic<uint64_t>>(
      VyrSDK::FileIO::SQLite::NumberOfParts(bytes.size()));
  BlobMemoryBudget* budget = m_Budget.get();
  m_StoreWriter->AsyncWriteBlob(*m_Pool, name, std::move(bytes), SQLiteWriter::kInsert, transform,
                                [budget, held, partsLeft] {
                                  if (partsLeft->fetch_sub(1) == 1) budget->Release(held);
                                });
}

void MSAXWriterDBImp::CommitCurrentBlob() {
  if (m_CurrentBlob == nullptr) return;
  std::unique_ptr<MSAXBlobInfoDBWriteImp> storage = std::move(m_CurrentBlob);
  try {
    storage->Commit();
  } catch (...) {
    // The store's write-failure flag carries the failure to Close.
  }
  m_CommittedBlobs.push_back(std::move(storage));
}

ISAXBlobWrite* MSAXWriterDBImp::CreateBlob(const std::string& name) {
  if (m_StoreWriter == nullptr) return nullptr;
  if (name != m_CurrentBlobName || m_CurrentBlob == nullptr) {
    // A second storage of a name would replace the first at its commit and
    // leave the references already written pointing into other bytes.
    if (name.empty() || m_SaveNames.count(name) != 0) return nullptr;
    CommitCurrentBlob();
    BlobCommit commit;
    if (m_Context->UseAsyncBlobWrites()) {
      if (!m_StoreWriter->HasWriteFailed()) m_Budget->WaitBelow(m_Context->GetMemoryLimit());
      commit = [this](const std::string& n, BlobBytes& b, const WriteTransform& t) { CommitAsync(n, b, t); };
    } else {
      commit = [this](const std::string& n, BlobBytes& b, const WriteTransform& t) { CommitSync(n, b, t); };
    }
    BlobStreamOpen openStream = [this](const std::string& n, const VyrSDK::FileIO::SQLite::PartStreamTransform& t) {
      return m_StoreWriter->OpenBlobStream(n, t);
    };
    m_CurrentBlob = std::make_unique<MSAXBlobInfoDBWriteImp>(std::move(commit), std::move(openStream), name,
                                                             m_Encryptor, m_MaxBlob);
    m_CurrentBlobName = name;
    m_SaveNames.insert(name);
  }
  m_CurrentBlob->BeginBlob();
  return new MSAXBlobWrite(m_CurrentBlob.get());
}

ISAXBlobWrite* MSAXWriterDBImp::CreateBlob() {
  if (m_StoreReader == nullptr) return nullptr;
  std::vector<std::string> names;
  try {
    names = m_StoreReader->ListNames();
  } catch (const SQLiteError& error) {
    RethrowAsFileWrite(error, m_Path);
  }
  unsigned long long number = 0;
  if (!names.empty() && names.back().size() >= 6) {
    unsigned long long last = 0;
    number = std::sscanf(names.back().c_str(), "blob_%llu", &last) == 1 ? last + 1 : 1;
  }
  for (;; ++number) {
    const std::string candidate = "blob_" + std::to_string(number);
    if (!std::binary_search(names.begin(), names.end(), candidate) &&
        m_SaveNames.count(candidate) == 0) {
      return CreateBlob(candidate);
    }
  }
}

bool MSAXWriterDBImp::WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) {
  std::unique_ptr<ISAXBlobWrite> owned(blob);
  blob = nullptr;
  auto* databaseBlob = dynamic_cast<MSAXBlobWrite*>(owned.get());
  if (databaseBlob == nullptr) return false;
  databaseBlob->Close();
  std::wstring reference = FormatValueText(static_cast<uint64_t>(databaseBlob->GetOffset())) +
                           L"  " + FormatValueText(static_cast<uint64_t>(databaseBlob->GetSize())) +
                           L"  ";
  for (char c : databaseBlob->GetName()) reference += static_cast<wchar_t>(static_cast<unsigned char>(c));
  bool ok = StartElement(name);
  ok = WriteValueText(reference, true) && ok;
  ok = EndElement(name) && ok;
  return ok;
}

bool MSAXWriterDBImp::Close() {
  bool saved = false;
  try {
    saved = FinishSave();
  } catch (const SQLiteError& error) {
    DropFailedSave();
    RethrowAsFileWrite(error, m_Path);
  } catch (...) {
    DropFailedSave();
    throw;
  }
  if (!saved) DropFailedSave();
  return saved;
}

bool MSAXWriterDBImp::FinishSave() {
  if (m_StoreWriter == nullptr || m_TextWriter == nullptr || !m_SaveOpen) return false;
  CommitCurrentBlob();
  const bool finished = m_TextWriter->FinishDocument();
  m_TextWriter.reset();
  for (const std::string& stored : m_StoreReader->ListNames()) {
    if (m_SaveNames.count(stored) == 0) m_StoreWriter->DeleteBlob(stored);
  }
  m_StoreWriter->WaitAll();
  // A document that was never stored fails the save as much as a failed write.
  const bool ok = finished && !m_StoreWriter->HasWriteFailed();
  m_StoreWriter->WaitAll();
  if (ok) {
    // A commit that fails leaves the save open, for Close to drop.
    m_Connection->CommitTransaction();
    m_SaveOpen = false;
    // The document is there now, made by this save or not.
    m_MadeDatabase = false;
    ReleaseStore();
    m_Connection.reset();
    return true;
  }
  const std::exception_ptr failure = m_StoreWriter->FirstFailure();
  DropFailedSave();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const SQLiteError&) {
      throw;  // the cause, such as a full disk, for the caller to report
    } catch (const SaxError::MGeneric&) {
      throw;  // a streamed blob's bytes that a full disk refused
    } catch (...) {
    }
  }
  return false;
}

MSAXReaderDBImp::MSAXReaderDBImp(ISAXReader* owner, SAXObjectRegistry* registry,
                                 std::shared_ptr<ISAXContext> context,
                                 std::shared_ptr<ISAXDecryptor> decryptor)
    : MSAXReaderImpBase(owner, registry),
      m_Context(std::dynamic_pointer_cast<SAXContexts::ISAXDatabaseContext>(context)),
      m_Decryptor(std::move(decryptor)) {}

MSAXReaderDBImp::~MSAXReaderDBImp() { SetCurrentBlob(nullptr); }

bool MSAXReaderDBImp::GetLevelName(std::wstring& name) {
  if (m_Level == 7) {
    name = L"Invalid";
    return false;
  }
  return LevelName(m_Level, name);
}

std::shared_ptr<ISAXDecryptor> MSAXReaderDBImp::GetDecryptor() { NotImplemented(); }

void MSAXReaderDBImp::SetDecryptor(std::shared_ptr<ISAXDecryptor>) { NotImplemented(); }

void MSAXReaderDBImp::GetFilePath(std::wstring& path) {
  path = m_Connection != nullptr ? m_Connection->GetPath() : std::wstring();
}

void MSAXReaderDBImp::Read(const std::wstring& path, ISAXPersistBase* root) {
  // Whatever happens, the blobs, the store and its connection go when the read ends.
  struct EndOfRead {
    MSAXReaderDBImp* Reader;
    ~EndOfRead() {
      Reader->SetCurrentBlob(nullptr);
      Reader->m_CurrentStorage.reset();
      Reader->m_StoreReader.reset();
      Reader->m_DocumentDecryptor.reset();
      Reader->m_Connection.reset();
    }
  } endOfRead{this};
  SetCurrentBlob(nullptr);
  m_CurrentStorage.reset();
  m_MaxBlob = GetDocumentLimits().MaxBlobEntry;
  m_Connection = m_Context != nullptr ? m_Context->GetConnection(path, 0)
                                      : std::make_shared<SQLiteConnection>(path, 0);
  if (m_Connection == nullptr) throw SaxError::MFileOpenRead(path);
  m_StoreReader = std::make_unique<SQLiteReader>(m_Connection);
  try {
    ReadDocument(root);
  } catch (const SQLiteError& error) {
    throw SaxError::MParse(Utf8ToWString(error.what()));
  }
  m_Registry->ResolveReferences(*m_Owner);
}

void MSAXReaderDBImp::ReadDocument(ISAXPersistBase* root) {
  VerifyBlobStoreSchema(*m_Connection);
  // The level comes first: it decides how much of the text a read may load.
  const std::shared_ptr<ISAXDecryptor> decryptor = LevelDecryptor();
  const bool wholeText = m_Decryptor != nullptr || decryptor->NeedsWholeText();
  const DocumentLimits limits = GetDocumentLimits();
  const uint64_t limit = StoredHeaderEntryLimit(limits, decryptor->NeedsWholeText());
  BlobBytes text;
  try {
    text = m_StoreReader->LoadBlob(kDocumentBlob, {}, limit);
  } catch (const SQLiteError& error) {
    if (error.Code == SQLITE_TOOBIG) throw SaxError::MDocumentLimit(L"entry header.xml", limit);
    throw;
  }
  PrepareParse(root);
  // A whole-text level (AES) cannot decrypt in place: it transforms the whole text.
  if (wholeText) {
    std::string plain;
    if (!decryptor->TransformEntry(plain, std::string(text.begin(), text.end()), kDocumentBlob,
                                   limits.MaxHeaderEntry)) {
      throw SaxError::MDecrypt();
    }
    text.assign(plain.begin(), plain.end());
  } else if (!decryptor->DecryptInPlace(text.data(), text.size())) {
    throw SaxError::MDecrypt();
  }
  m_DocumentDecryptor = decryptor;
  std::istringstream input(std::string(text.begin(), text.end()));
  BlobBytes().swap(text);
  ParseDocument(input);
}

std::shared_ptr<ISAXDecryptor> MSAXReaderDBImp::LevelDecryptor() {
  const BlobBytes header = m_StoreReader->LoadBlob(kLevelHeaderBlob, {});
  // A header without its four level bytes names no level.
  if (header.size() < 4) throw SaxError::MDecrypt();
  const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
  m_Level = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                 (static_cast<uint32_t>(bytes[2]) << 16) |
                                 (static_cast<uint32_t>(bytes[3]) << 24));
  std::shared_ptr<ISAXDecryptor> decryptor = m_Decryptor;
  if (decryptor == nullptr) {
    decryptor.reset(VyrSDK::FileIO::Encryption::CreateDecryptor(static_cast<uint32_t>(m_Level)));
  }
  if (!decryptor->ReadHeader(header.data(), header.size())) throw SaxError::MDecrypt();
  return decryptor;
}

bool MSAXReaderDBImp::OpenBlob(ISAXBlobRead*& blob) {
  blob = nullptr;
  SetCurrentBlob(nullptr);
  if (m_StoreReader == nullptr) return false;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::wstring wideName;
  if (!ParseBlobReference(CurrentText(), offset, size, wideName)) return false;
  std::string name;
  for (wchar_t c : wideName) name += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
  try {
    if (m_CurrentStorage == nullptr || m_CurrentStorage->GetName() != name) {
      m_CurrentStorage.reset();
      m_CurrentStorage = std::make_unique<MSAXBlobInfoDBReadImp>(*m_StoreReader, name,
                                                                 m_DocumentDecryptor, m_MaxBlob);
    }
    m_CurrentStorage->Seek(offset, size);
  } catch (const SQLiteError&) {
    m_CurrentStorage.reset();
    throw;
  }
  auto reader = std::make_unique<MSAXBlobRead>(m_CurrentStorage.get());
  blob = reader.get();
  SetCurrentBlob(std::move(reader));
  return true;
}

}  // namespace VyrSAX::Database
