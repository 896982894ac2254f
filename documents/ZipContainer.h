#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "documents/SAXReaderCore.h"
#include "documents/SAXWriterCore.h"
#include "documents/XMLWriter.h"
#include "documents/ZipArchive.h"
#include "documents/detail/ContainerTextWriter.h"

// The zip container: entries blob_0001, blob_0002, ... (or as the objects
// name them) with the blob bytes, then "blob_0000" with the level header,
// then "header.xml" with the (encrypted) document text, last.
//
// A blob is referred to by an element whose text is its offset in the
// entry, two blanks, its size, two blanks and the entry name.
namespace VyrSAX {

class MSAXBlobFileInfo;
class MSAXZipBlobSource;

class MSAXWriterImp : public detail::MContainerTextWriterImp {
 public:
  MSAXWriterImp(std::shared_ptr<ISAXEncryptor> encryptor, int compression, int textEncoding,
                bool alternativeSignatures);
  // Working files are removed; an archive not closed yet is closed as it is.
  ~MSAXWriterImp() override;

  // The document text is staged in the process's private working folder:
  // one that cannot be made raises MSAXError::MFileWrite (535) naming it,
  // before the archive at `path` is opened.
  bool Open(const std::wstring& path) override;
  // Finishes the last blob entry, encrypts the document text and adds the
  // level header and "header.xml". False when any entry or the central
  // directory failed to reach the file; MEncryptOpen when a working file
  // cannot be opened, MInflate when an entry cannot be added. A write the
  // system refused (a full disk) raises MFileWrite naming the file instead,
  // here and wherever blob bytes are written.
  bool Close() override;
  bool HasBlob(const std::string& name) override;
  // Null for an empty name or the name of an entry already finished; a blob
  // of the current entry's name continues that entry. MInflate when the
  // entry finished here could not be written.
  ISAXBlobWrite* CreateBlob(const std::string& name) override;
  ISAXBlobWrite* CreateBlob() override;
  bool HasSeparateBlobStore() override { return true; }
  std::shared_ptr<ISAXEncryptor> GetEncryptor() override { return m_Encryptor; }
  void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) override;
  bool KeepBlob(const std::string&) override { return false; }
  bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) override;

 private:
  MXMLWriterBase* TextWriter() override { return m_TextWriter.get(); }
  bool FinishBlobEntry();
  bool EncryptStagingFile();
  void RemoveWorkingFile(std::wstring& path);

  std::wstring m_ArchivePath;
  std::wstring m_StagingPath;
  MZipArchive m_Archive;
  std::multiset<std::string> m_BlobNames;
  std::string m_CurrentEntry;
  std::unique_ptr<MSAXBlobFileInfo> m_EntryStorage;
  // Finished storages stay until the container goes: a blob writer of an
  // earlier entry may still ask for its extent.
  std::vector<std::unique_ptr<MSAXBlobFileInfo>> m_FinishedStorages;
  std::unique_ptr<MXMLWriter> m_TextWriter;
  int m_Compression;
  int m_TextEncoding;
  std::shared_ptr<ISAXEncryptor> m_Encryptor;
  // DocumentLimits::MaxBlobEntry when the archive was opened.
  uint64_t m_MaxBlob = 0;
};

class MSAXReaderImp : public MSAXReaderImpBase {
 public:
  MSAXReaderImp(ISAXReader* owner, SAXObjectRegistry* registry,
                std::shared_ptr<ISAXDecryptor> decryptor);
  ~MSAXReaderImp() override;

  // MFileOpenRead when the file is no archive, MNotAVyrProjectFile without
  // "header.xml", MDecryptUnknownLevel, MDecrypt, MDeflate, MInflate, MParse.
  void Read(const std::wstring& path, ISAXPersistBase* root) override;
  bool OpenBlob(ISAXBlobRead*& blob) override;
  int GetDecryptionLevel() override;
  bool GetLevelName(std::wstring& name) override;
  std::shared_ptr<ISAXDecryptor> GetDecryptor() override { return m_Decryptor; }
  // Used by the next Read only; later reads take the level of their file.
  void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) override;
  void GetFilePath(std::wstring& path) override;

 private:
  void ParseHeaderEntry(MZipArchive& archive, const std::wstring& path, ISAXPersistBase* root);

  std::shared_ptr<ISAXDecryptor> m_Decryptor;
  bool m_DecryptorPreset = false;
  std::unique_ptr<MSAXZipBlobSource> m_BlobSource;
};

// The display name of a level; "Invalid" and false for an unknown level.
bool LevelName(int level, std::wstring& name);

}  // namespace VyrSAX
