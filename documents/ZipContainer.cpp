/*
 * Saves and loads a document as a zip container: header.xml holds the text, blob_0000 the header
 * file the encryptor writes, and other entries hold binary blobs. While saving, text collects in a
 * temporary staging file and blobs go to storages created on the archive; Close finishes the last
 * blob entry, encrypts the staging file if that is still due, and packs both files. While loading,
 * the level header comes first because it yields the decryptor, then header.xml is parsed, and
 * OpenBlob follows the references found in element text. Zip errors met while parsing are raised
 * again as SAX errors.
 */
#include "documents/ZipContainer.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <vector>

#include "documents/DocumentLimits.h"
#include "documents/EncryptionLevels.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/ValueText.h"
#include "documents/detail/NativePath.h"
#include "documents/detail/TemporaryFolder.h"
#include "documents/detail/ZipBlob.h"

namespace VyrSAX {
namespace {

namespace SaxError = VyrSDK::FileIO::MSAXError;
namespace ZipError = VyrSDK::FileIO::MZipArchiveError;

// Saving encrypts in pieces of this size while loading decrypts in pieces of kParseChunk, so a
// cipher used chunk by chunk must not depend on where a piece ends.
constexpr size_t kEncryptChunk = 16384;
constexpr int kParseChunk = 81920;
const char kHeaderEntry[] = "header.xml";

// An empty path and a failed fopen both give null, so callers need a single test.
FILE* OpenFile(const std::wstring& path, const char* mode) {
  const std::filesystem::path native = detail::ToNativePath(path);
  return native.empty() ? nullptr : fopen(native.c_str(), mode);
}

// The document entry, decrypted chunk by chunk, as a stream for the parser. A
// read error ends the stream and is kept for the caller to raise.
class DecryptingEntryBuffer : public std::streambuf {
 public:
  // Holds references only: archive, entry and decryptor must outlive the buffer, and nothing else
  // may read from the entry meanwhile.
  DecryptingEntryBuffer(MZipArchive& archive, MZipEntryHandle& entry, ISAXDecryptor& decryptor)
      : m_Archive(archive), m_Entry(entry), m_Decryptor(decryptor), m_Chunk(kParseChunk) {}

  std::exception_ptr Error;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (m_Ended) return traits_type::eof();
    int count = 0;
    try {
      count = m_Archive.ReadFromEntry(m_Entry, m_Chunk.data(), kParseChunk);
    } catch (...) {
      // An istream swallows exceptions thrown by its buffer and merely sets badbit, so the error
      // is stored for ParseHeaderEntry to raise.
      Error = std::current_exception();
      m_Ended = true;
      return traits_type::eof();
    }
    // A short read counts as the last one: 100000 bytes arrive as 81920 and 18080, and the next
    // call answers end of file without touching the archive.
    m_Ended = count < kParseChunk;
    if (count <= 0) return traits_type::eof();
    // Each chunk is decrypted once and in entry order, before setg shows it to the parser.
    m_Decryptor.DecryptInPlace(m_Chunk.data(), static_cast<size_t>(count));
    setg(m_Chunk.data(), m_Chunk.data(), m_Chunk.data() + count);
    return traits_type::to_int_type(*gptr());
  }

 private:
  MZipArchive& m_Archive;
  MZipEntryHandle& m_Entry;
  ISAXDecryptor& m_Decryptor;
  std::vector<char> m_Chunk;
  bool m_Ended = false;
};

// Pads to at least four digits and never cuts: 7 gives blob_0007, 12345 gives blob_12345.
std::wstring AutomaticBlobName(size_t number) {
  std::wstring digits = FormatValueText(static_cast<uint64_t>(number));
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), L'0');
  return L"blob_" + digits;
}

}  // namespace

// The name is set in either case; the result tells whether the level is one of those listed, so 4
// to 6 are "Invalid" and false.
bool LevelName(int level, std::wstring& name) {
  switch (level) {
    case 0: name = L"No Encryption"; return true;
    case 1: name = L"Veltrane 32 Bit"; return true;
    case 2: name = L"Veltrane 32 Bit Fixed"; return true;
    case 3: name = L"Veltrane 32 Bit Fixed OEM"; return true;
    case 7: name = L"Veltrane AES-256-GCM"; return true;
    default: name = L"Invalid"; return false;
  }
}

MSAXWriterImp::MSAXWriterImp(std::shared_ptr<ISAXEncryptor> encryptor, int compression,
                             int textEncoding, bool alternativeSignatures)
    : m_Archive(alternativeSignatures),
      m_Compression(compression),
      m_TextEncoding(textEncoding),
      m_Encryptor(std::move(encryptor)) {}

MSAXWriterImp::~MSAXWriterImp() {
  // The storages were given a pointer to m_Archive and go while it still exists. The text writer
  // goes before the staging file it was opened on is removed.
  m_EntryStorage.reset();
  m_FinishedStorages.clear();
  m_TextWriter.reset();
  // The document text must not stay behind in clear.
  RemoveWorkingFile(m_StagingPath);
}

// Errors of the removal are ignored and the path is cleared regardless, so a second call does
// nothing. Callers that still need the name for an error copy it first.
void MSAXWriterImp::RemoveWorkingFile(std::wstring& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(detail::ToNativePath(path), ec);
  path.clear();
}

bool MSAXWriterImp::Open(const std::wstring& path) {
  // The text is staged in the temporary folder: one that cannot be made
  // fails the save before the archive is opened, which would empty a
  // target written in place.
  RemoveWorkingFile(m_StagingPath);
  m_StagingPath = detail::MakeSaveTemporaryPath();
  if (!m_Archive.OpenWrite(path.c_str())) return false;
  m_ArchivePath = path;
  // Read once per save, so all blobs of a document are held to the same limit.
  m_MaxBlob = GetDocumentLimits().MaxBlobEntry;
  m_TextWriter = std::make_unique<MXMLWriter>(m_Encryptor, m_TextEncoding);
  m_TextWriter->SetEntryName(kHeaderEntry);
  return m_TextWriter->Open(m_StagingPath);
}

// Replaces only this pointer: the text writer and any blob storage already made keep the encryptor
// they were given. To cover the whole document it has to be called before Open.
void MSAXWriterImp::SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) {
  m_Encryptor = std::move(encryptor);
}

bool MSAXWriterImp::HasBlob(const std::string& name) { return m_BlobNames.count(name) != 0; }

// The finished storage is kept in a list rather than destroyed, because blob writers handed out
// earlier still point to it and are asked for offset and size later. With no entry open there is
// nothing to do, which counts as success.
bool MSAXWriterImp::FinishBlobEntry() {
  if (m_EntryStorage == nullptr) return true;
  const bool ok = m_EntryStorage->Finish();
  m_FinishedStorages.push_back(std::move(m_EntryStorage));
  return ok;
}

ISAXBlobWrite* MSAXWriterImp::CreateBlob(const std::string& name) {
  if (name.empty()) return nullptr;
  // Asking for the current name again adds another blob to the same entry. A name that was
  // finished cannot be reopened: after "a", "a", "b", a further "a" gives null.
  if (name != m_CurrentEntry || m_EntryStorage == nullptr) {
    if (m_BlobNames.count(name) != 0) return nullptr;
    const std::string finished = m_CurrentEntry;
    if (!FinishBlobEntry()) {
      ThrowIfArchiveWriteFailed(m_Archive);
      throw SaxError::MInflate(m_ArchivePath, Utf8ToWString(finished));
    }
    m_EntryStorage = std::make_unique<MSAXBlobFileInfo>(&m_Archive, name, m_Compression, m_Encryptor, m_MaxBlob);
    m_CurrentEntry = name;
  }
  m_EntryStorage->BeginBlob();
  m_BlobNames.insert(name);
  // The caller owns the returned object, and WriteBlobElement takes it over.
  return new MSAXBlobWrite(m_EntryStorage.get());
}

ISAXBlobWrite* MSAXWriterImp::CreateBlob() {
  // Counts the distinct names so far plus one, so automatic names start at blob_0001 and leave
  // blob_0000 to Close.
  return CreateBlob(WStringToUtf8(AutomaticBlobName(m_BlobNames.size() + 1)));
}

bool MSAXWriterImp::WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) {
  // Ownership passes here on every path, failures included, and the caller's pointer is nulled so
  // that it cannot be used again.
  std::unique_ptr<ISAXBlobWrite> owned(blob);
  blob = nullptr;
  auto* zipBlob = dynamic_cast<MSAXBlobWrite*>(owned.get());
  if (zipBlob == nullptr) return false;
  bool ok = zipBlob->Close();
  // The text reads offset, size, name, with two spaces between: a blob of 1200 bytes at the start
  // of blob_0001 gives "0  1200  blob_0001". OpenBlob parses this form when loading.
  const std::wstring reference =
      FormatValueText(static_cast<int32_t>(zipBlob->GetOffset())) + L"  " +
      FormatValueText(static_cast<int32_t>(zipBlob->GetSize())) + L"  " +
      LocaleToWString(zipBlob->GetName());
  // The calls stand left of "&&" so that each runs even after a failure, which keeps start and end
  // of the element paired.
  ok = StartElement(name) && ok;
  ok = WriteValueText(reference, true) && ok;
  ok = EndElement(name) && ok;
  return ok;
}

bool MSAXWriterImp::EncryptStagingFile() {
  const std::wstring encryptedPath = detail::MakeSaveTemporaryPath();
  FILE* in = OpenFile(m_StagingPath, "rb");
  FILE* out = OpenFile(encryptedPath, "rb+");
  if (out == nullptr) out = OpenFile(encryptedPath, "wb+");
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    if (out != nullptr) fclose(out);
    // RemoveWorkingFile clears its argument, and encryptedPath is const.
    std::wstring leftover = encryptedPath;
    RemoveWorkingFile(leftover);
    RemoveWorkingFile(m_StagingPath);
    throw SaxError::MEncryptOpen(L"header.xml");
  }
  std::vector<unsigned char> chunk(kEncryptChunk);
  bool ok = true;
  int writeError = 0;  // the system's, of the first write that failed
  const auto noteWrite = [&writeError](bool written) {
    // errno is read right after the failed write, before another call can change it, and only the
    // first value is kept.
    if (!written && writeError == 0) writeError = errno;
    return written;
  };
  // A file of 40000 bytes goes through as 16384, 16384 and 7232, where the short read ends the
  // loop. An exact multiple takes one more read, which returns 0.
  for (size_t n = kEncryptChunk; n == kEncryptChunk;) {
    n = fread(chunk.data(), 1, chunk.size(), in);
    if (n == 0) break;
    ok = m_Encryptor->EncryptInPlace(chunk.data(), n) && ok;
    ok = noteWrite(fwrite(chunk.data(), 1, n, out) == n) && ok;
  }
  ok = !ferror(in) && ok;
  fclose(in);
  // Buffered data may reach the disk only now, so a failing fclose counts as a failed write.
  ok = noteWrite(fclose(out) == 0) && ok;
  // The clear text goes at once; only the encrypted copy is packed.
  RemoveWorkingFile(m_StagingPath);
  // From here on packing and cleanup work on the encrypted copy. It is assigned before the throw
  // so that the destructor still finds the file to delete.
  m_StagingPath = encryptedPath;
  if (writeError != 0) throw SaxError::MFileWrite(encryptedPath, writeError);
  return ok;
}

// The order matters: the last blob entry is finished before AddFile opens new ones, and the text
// is flushed before it is encrypted and packed. A plain failure is carried in ok to the end, while
// one that spoils the archive throws after the working files are gone.
bool MSAXWriterImp::Close() {
  bool ok = FinishBlobEntry();
  if (!ok) ThrowIfArchiveWriteFailed(m_Archive);
  if (m_TextWriter != nullptr) {
    try {
      const bool flushed = m_TextWriter->Flush();
      if (!flushed && m_TextWriter->SystemError() != 0) {
        throw SaxError::MFileWrite(m_StagingPath, m_TextWriter->SystemError());
      }
      ok = flushed && ok;
    } catch (...) {
      // A document too large to read back, or a disk too full for its
      // text: nothing of it stays.
      m_TextWriter.reset();
      m_Archive.Close();
      RemoveWorkingFile(m_StagingPath);
      throw;
    }
    m_TextWriter.reset();
  }
  // An encryptor that needs the whole text skips this step, and its staging file is packed as the
  // text writer left it.
  if (!m_Encryptor->NeedsWholeText()) ok = EncryptStagingFile() && ok;

  std::wstring headerPath = detail::MakeSaveTemporaryPath();
  m_Encryptor->WriteHeaderFile(headerPath.c_str());
  if (!m_Archive.AddFile(headerPath.c_str(), L"blob_0000", m_Compression)) {
    m_Archive.Close();
    // Copied because the removal clears the path that the error has to name.
    const std::wstring failed = headerPath;
    RemoveWorkingFile(headerPath);
    RemoveWorkingFile(m_StagingPath);
    ThrowIfArchiveWriteFailed(m_Archive);
    throw SaxError::MInflate(m_ArchivePath, failed);
  }
  RemoveWorkingFile(headerPath);

  if (!m_Archive.AddFile(m_StagingPath.c_str(), L"header.xml", m_Compression)) {
    m_Archive.Close();
    const std::wstring failed = m_StagingPath;
    RemoveWorkingFile(m_StagingPath);
    ThrowIfArchiveWriteFailed(m_Archive);
    throw SaxError::MInflate(m_ArchivePath, failed);
  }
  RemoveWorkingFile(m_StagingPath);
  // The central directory is what makes the file an archive: its failure is the save's.
  if (!m_Archive.Close()) {
    ThrowIfArchiveWriteFailed(m_Archive);
    return false;
  }
  return ok;
}

MSAXReaderImp::MSAXReaderImp(ISAXReader* owner, SAXObjectRegistry* registry,
                             std::shared_ptr<ISAXDecryptor> decryptor)
    : MSAXReaderImpBase(owner, registry), m_Decryptor(std::move(decryptor)) {
  // Remembers that the decryptor came from the caller, so Read does not replace it with the one
  // from the file.
  m_DecryptorPreset = m_Decryptor != nullptr;
  // Runs at the end of an element and lets go of a blob storage that was read to its end; one with
  // data left stays for the next reference. The hook captures this, so the reader must stay at its
  // address.
  m_EndOfElementHook = [this] {
    if (m_BlobSource == nullptr) return;
    MSAXBlobFileInfo* storage = m_BlobSource->CurrentStorage();
    if (storage != nullptr && storage->AtEnd()) m_BlobSource->DeleteStorage();
  };
}

// The current blob points into a storage of m_BlobSource, so it has to go before that member is
// destroyed.
MSAXReaderImp::~MSAXReaderImp() { SetCurrentBlob(nullptr); }

void MSAXReaderImp::SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) {
  m_Decryptor = std::move(decryptor);
  m_DecryptorPreset = m_Decryptor != nullptr;
}

int MSAXReaderImp::GetDecryptionLevel() {
  // Without a decryptor the level is 0, which LevelName calls "No Encryption".
  return m_Decryptor != nullptr ? m_Decryptor->GetLevel() : 0;
}

bool MSAXReaderImp::GetLevelName(std::wstring& name) {
  return LevelName(GetDecryptionLevel(), name);
}

void MSAXReaderImp::GetFilePath(std::wstring& path) {
  // The source exists only while Read runs, so the path is empty at other times.
  path = m_BlobSource != nullptr ? m_BlobSource->GetPath() : std::wstring();
}

void MSAXReaderImp::Read(const std::wstring& path, ISAXPersistBase* root) {
  SetCurrentBlob(nullptr);
  m_BlobSource = std::make_unique<MSAXZipBlobSource>(path);
  // Whatever happens, the blob source and its archive go when the read ends.
  struct EndOfRead {
    MSAXReaderImp* Reader;
    ~EndOfRead() {
      Reader->SetCurrentBlob(nullptr);
      Reader->m_BlobSource.reset();
    }
  } endOfRead{this};

  // The text gets an archive object of its own: header.xml can stay open during the parse while
  // OpenBlob fetches blobs through m_BlobSource, and one MZipArchive has a single current entry.
  MZipArchive archive;
  if (!archive.OpenRead(path.c_str())) throw SaxError::MFileOpenRead(path, archive.OpenProblem());
  std::shared_ptr<ISAXDecryptor> fileDecryptor(
      VyrSDK::FileIO::Encryption::ReadLevelHeader(archive));
  // A decryptor set for this read wins; one left by an earlier read does not.
  if (!m_DecryptorPreset) m_Decryptor = std::move(fileDecryptor);
  // A preset decryptor serves one read; the next takes the file's own unless SetDecryptor is
  // called again.
  m_DecryptorPreset = false;

  ParseHeaderEntry(archive, path, root);
  // Reached only after the whole document was parsed; an exception from the parse skips it.
  m_Registry->ResolveReferences(*m_Owner);
}

void MSAXReaderImp::ParseHeaderEntry(MZipArchive& archive, const std::wstring& path,
                                     ISAXPersistBase* root) {
  try {
    MZipEntryHandle entry;
    try {
      entry = archive.OpenEntry(kHeaderEntry);
    } catch (const ZipError::MFileNotFound&) {
      throw SaxError::MNotAVyrProjectFile();
    }
    // The size the entry states is all a read can inflate: judged before
    // anything is read.
    const DocumentLimits limits = GetDocumentLimits();
    const uint64_t limit = limits.MaxHeaderEntry;
    // Two limits apply: this one to the entry as stored, which may depend on the kind of
    // decryptor, and the plain one to the text that TransformEntry produces.
    const uint64_t storedLimit = StoredHeaderEntryLimit(limits, m_Decryptor->NeedsWholeText());
    MZipEntryInfo info;
    // OpenEntry left header.xml as the current entry, so this reads its record.
    if (!archive.GetCurrentEntryInfo(info)) throw SaxError::MNotAVyrProjectFile();
    if (info.UncompressedSize > storedLimit) throw SaxError::MDocumentLimit(L"entry header.xml", storedLimit);
    PrepareParse(root);
    // A decryptor that needs the whole text gets the entry in one string and holds all of it in
    // memory. The others decrypt while the parser pulls, one chunk at a time.
    if (m_Decryptor->NeedsWholeText()) {
      const std::string stored = ReadRestOfEntry(archive, entry);
      std::string text;
      if (!m_Decryptor->TransformEntry(text, stored, kHeaderEntry, limit)) throw SaxError::MDecrypt();
      std::istringstream input(text);
      ParseDocument(input);
    } else {
      DecryptingEntryBuffer buffer(archive, entry, *m_Decryptor);
      std::istream input(&buffer);
      try {
        ParseDocument(input);
      } catch (const SaxError::MParse&) {
        // A text cut short by a read error is reported as that error.
        if (buffer.Error) std::rethrow_exception(buffer.Error);
        throw;
      }
      // Also asked after a parse that succeeded, since a read error past the last element looks to
      // the parser like a normal end.
      if (buffer.Error) std::rethrow_exception(buffer.Error);
    }
    archive.CloseEntry(entry);
  } catch (const ZipError::MDeflate& error) {
    throw SaxError::MDeflate(error.Message);
  } catch (const ZipError::MInflate&) {
    throw SaxError::MInflate(path, L"header.xml");
  }
}

bool MSAXReaderImp::OpenBlob(ISAXBlobRead*& blob) {
  // Set before any test, so each false return leaves the caller with null.
  blob = nullptr;
  const std::wstring& text = CurrentText();
  if (text.empty() || m_BlobSource == nullptr) return false;
  uint32_t offset = 0;
  uint32_t size = 0;
  std::wstring name;
  if (!ParseBlobReference(text, offset, size, name)) return false;
  std::string narrow;
  for (wchar_t c : name) narrow += static_cast<char>(static_cast<uint32_t>(c) & 0xFF);
  // The storage stays with the blob source; the reader made from it only holds the pointer.
  MSAXBlobFileInfo* storage = m_BlobSource->OpenStorage(narrow, offset, size, m_Decryptor);
  auto reader = std::make_unique<MSAXBlobRead>(storage);
  // Taken before the move empties the pointer. The caller borrows the blob, which lasts until
  // another one becomes current or the read ends, and must not delete it.
  blob = reader.get();
  SetCurrentBlob(std::move(reader));
  return true;
}

}  // namespace VyrSAX
