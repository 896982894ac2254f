#pragma once

#include <cstdio>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include "documents/SAXReaderCore.h"
#include "documents/SAXWriterCore.h"
#include "documents/XMLWriter.h"
#include "documents/detail/ContainerTextWriter.h"

// The plain-XML container: the document as one XML text file, never
// encrypted, each blob embedded as base64 (standard alphabet, "=" padding, no
// line breaks) in the only child "VyrBase64Data" of the element referring to it.
//
// Blob bytes pass through side files in the process's private working
// folder; their file names are made here, never taken from blob names. A
// working folder that cannot be made fails a save's first blob with
// MSAXError::MFileWrite (535) naming it; a document without blobs needs none.
namespace VyrSAX {

class MXMLBlobWrite : public ISAXBlobWrite {
 public:
  MXMLBlobWrite(const std::wstring& sidePath, std::string name);
  // Closes and removes the side file.
  ~MXMLBlobWrite() override;
  // Closes the side file, keeping its size; false when a write failed.
  bool Close() override;
  // The system's error number of the side file's first failed write; 0 while none failed.
  int SystemError() const { return m_Stream->SystemError(); }
  MSAXStreamBinaryOut* GetStream() override { return m_Stream.get(); }
  void FetchExtent() override {}
  std::string GetName() override { return m_Name; }
  uint32_t GetOffset() override { return static_cast<uint32_t>(m_Stream->GetSize()); }
  uint32_t GetSize() override { return static_cast<uint32_t>(m_Stream->GetSize()); }
  const std::wstring& SidePath() const { return m_SidePath; }

 private:
  std::wstring m_SidePath;
  std::string m_Name;
  std::unique_ptr<MFileStreamBinaryOut> m_Stream;
};

class MXMLBlobRead : public ISAXBlobRead {
 public:
  // MFileOpenRead when the side file cannot be opened.
  explicit MXMLBlobRead(const std::wstring& sidePath) : m_Stream(sidePath) {}
  MSAXStreamBinaryIn* GetStream() override { return &m_Stream; }

 private:
  MFileStreamBinaryIn m_Stream;
};

class MSAXWriterXMLImp : public detail::MContainerTextWriterImp {
 public:
  explicit MSAXWriterXMLImp(int textEncoding) : m_TextEncoding(textEncoding) {}
  ~MSAXWriterXMLImp() override;

  bool Open(const std::wstring& path) override;
  // Starts the document on a stream that stays the caller's.
  bool OpenStream(std::ostream& stream);
  // False when the text did not all reach the file or stream;
  // MSAXError::MFileWrite naming the file when the system refused a write.
  bool Close() override;
  bool HasBlob(const std::string& name) override { return m_Blobs.count(name) != 0; }
  // The writer already held under the name, if any; otherwise a new one.
  ISAXBlobWrite* CreateBlob(const std::string& name) override;
  // "blob_<n>.bin" with a number never used before by this writer.
  ISAXBlobWrite* CreateBlob() override;
  bool HasSeparateBlobStore() override { return false; }
  std::shared_ptr<ISAXEncryptor> GetEncryptor() override;
  void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) override;
  bool KeepBlob(const std::string&) override { return false; }
  // False when the side file could not be written or read back (the
  // element and an empty "VyrBase64Data" are written all the same);
  // MSAXError::MFileWrite naming the side file or the document when the
  // system refused a write of either.
  bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) override;

 private:
  MXMLWriterBase* TextWriter() override { return m_TextWriter.get(); }
  bool EncodeSideFile(const std::wstring& sidePath);
  void CleanupBlobs();
  // MSAXError::MFileWrite when the system refused a write of the document file.
  void ThrowIfTextWriteFailed() const;

  int m_TextEncoding;
  std::unique_ptr<MXMLWriterBase> m_TextWriter;
  MXMLWriter* m_FileWriter = nullptr;  // m_TextWriter when it writes a file
  std::wstring m_Path;
  std::map<std::string, std::unique_ptr<MXMLBlobWrite>> m_Blobs;
  uint64_t m_AutomaticNames = 0;
};

class MSAXReaderXMLImp : public MSAXReaderImpBase {
 public:
  MSAXReaderXMLImp(ISAXReader* owner, SAXObjectRegistry* registry);
  ~MSAXReaderXMLImp() override;

  // A file that cannot be opened is not parsed; MParse for text that is not
  // well formed. A blob is decoded into a side file in the process's working
  // folder, made at the first blob: MSAXError::MFileWrite (535) naming the
  // folder and the system's reason when it cannot be made.
  void Read(const std::wstring& path, ISAXPersistBase* root) override;
  void ReadStream(std::istream& stream, ISAXPersistBase* root);
  // std::logic_error "Not implemented".
  void ReadBuffer(const std::vector<uint8_t>& bytes, ISAXPersistBase* root) override;
  void ResetParser() override;
  // The blob of the current element's "VyrBase64Data" child; false and null
  // when the element has none.
  bool OpenBlob(ISAXBlobRead*& blob) override;
  int GetDecryptionLevel() override { return 0; }
  bool GetLevelName(std::wstring& name) override;
  // Both throw std::logic_error "Not implemented yet".
  std::shared_ptr<ISAXDecryptor> GetDecryptor() override;
  void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) override;
  void GetFilePath(std::wstring& path) override { path.clear(); }

 private:
  static void Base64AwareStart(void* userData, const XML_Char* name, const XML_Char** attributes);
  static void Base64AwareEnd(void* userData, const XML_Char* name);
  static void Base64Characters(void* userData, const XML_Char* text, int length);
  // These run inside expat callbacks and must not throw.
  void BeginBase64() noexcept;
  void EndBase64() noexcept;
  void DecodeBase64(const XML_Char* text, int length) noexcept;
  void ParseWhole(std::istream& input, ISAXPersistBase* root);

  std::wstring m_SidePath;  // empty until the document's first blob
  std::unique_ptr<MXMLBlobRead> m_BlobReader;
  FILE* m_Base64Output = nullptr;
  unsigned char m_Group[4] = {};
  int m_GroupCount = 0;
  bool m_Base64Stopped = false;
  uint64_t m_BlobOwner = 0;  // element number of the element whose blob the side file holds
};

}  // namespace VyrSAX
