#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

// The document model: the interfaces through which application objects are
// written to and read from project documents.
//
// Names, attribute names and texts are std::wstring (one wchar_t per character;
// the files hold them as UTF-16 or UTF-8). Failures of the readers and writers
// are raised as the structs of documents/SAXErrors.h unless an operation states
// a bool result.

namespace VyrSDK::FileIO::Encryption {
class ISAXEncryptor;
class ISAXDecryptor;
}  // namespace VyrSDK::FileIO::Encryption

namespace VyrSAX {

class ISAXReader;
class ISAXWriter;
class ISAXBlobWrite;
class ISAXBlobRead;

using ISAXEncryptor = VyrSDK::FileIO::Encryption::ISAXEncryptor;
using ISAXDecryptor = VyrSDK::FileIO::Encryption::ISAXDecryptor;

// Attributes of the element being delivered: name -> value, ordered by name.
using SAXAttributes = std::map<std::wstring, std::wstring>;

// Optional context of a reader or writer (the database kinds derive from it).
class ISAXContext {
 public:
  virtual ~ISAXContext() = default;
};

// Identity of an object that others may refer to; stored in documents as an id.
class ISAXReference {
 public:
  virtual ~ISAXReference() = default;
};

// Every object that is written to or read from a document. The defaults are
// what an object gets when it does not override an operation.
class ISAXPersistBase {
 public:
  virtual ~ISAXPersistBase() = default;
  // Called just before the object becomes the handler of the current element's content.
  virtual void OnBecomeHandler() {}
  // Once per element whose parent's content this object handles; false skips
  // the element's descendants.
  virtual bool StartElement(const std::wstring& name, ISAXReader& reader);
  // Once per element that received StartElement, whatever it returned.
  virtual void EndElement(const std::wstring& name);
  // After the parse, on every object registered with RegisterForResolve.
  virtual void ResolveReferences(ISAXReader& reader);
  // By CallAfterLoad, on every handler the reader owns.
  virtual void AfterLoad() {}
  // Writes the object's elements; true on success.
  virtual bool Write(ISAXWriter& writer);
  virtual ISAXReference* AsReference() = 0;
  // An element "id" with this number was read while this object handled the enclosing content.
  virtual void OnId(uint32_t id);
};

// A persistable object with exactly one identity, however many persistable
// interfaces it implements (ISAXReference is a virtual base).
class ISAXPersist : public ISAXPersistBase, public virtual ISAXReference {
 public:
  ISAXReference* AsReference() override { return this; }
};

// Handed to objects while saving. Elements are written in document order:
// StartElement, its attributes, then text or children, then EndElement.
// bool results are true on success.
class ISAXWriter {
 public:
  virtual ~ISAXWriter() = default;
  // 1 = UTF-16 (default), 0 = UTF-8; the four setters below are ignored once a container is open.
  virtual void SetTextEncoding(int mode) = 0;
  virtual void SetRootElementName(const std::wstring& name) = 0;  // default "ProjectFile"
  virtual void SetNamespacePrefix(const std::wstring& prefix) = 0;  // default "vyr"
  virtual void SetNamespaceURI(const std::wstring& uri) = 0;  // default "urn:veltrane"
  virtual bool Open(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor,
                    int compression, bool alternativeSignatures) = 0;
  virtual bool OpenWithLevel(const std::wstring& path, uint32_t encryptionLevel, int compression,
                             bool alternativeSignatures) = 0;
  virtual void SetContext(std::shared_ptr<ISAXContext> context) = 0;
  virtual std::shared_ptr<ISAXContext> GetContext() = 0;
  virtual std::wstring GetFileName() = 0;
  virtual bool OpenXml(const std::wstring& path) = 0;
  // The stream stays the caller's.
  virtual bool OpenXmlStream(std::ostream* stream) = 0;
  virtual bool FinishSimpleSave() = 0;
  virtual bool StartElement(const std::wstring& name) = 0;
  virtual bool EndElement(const std::wstring& name) = 0;
  // Element whose text is the object's id; true in every case.
  virtual bool WriteReference(const std::wstring& name, const ISAXReference* object) = 0;
  // Marks the object written and writes its element "id"; true in every case.
  virtual bool WriteId(const ISAXReference* object) = 0;
  // The object's id, assigned on first use; the null object has id 0.
  virtual void GetId(const ISAXReference* object, uint32_t& id) = 0;
  // Blobs are owned by the writer until handed to WriteBlobElement.
  virtual ISAXBlobWrite* CreateBlob(const std::string& name) = 0;
  virtual ISAXBlobWrite* CreateBlob() = 0;
  virtual bool HasSeparateBlobStore() = 0;
  virtual std::shared_ptr<ISAXEncryptor> GetEncryptor() = 0;
  virtual void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) = 0;
  // Takes the blob over and sets the pointer to null.
  virtual bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) = 0;
  // StartElement, WriteDouble, EndElement; true in every case.
  virtual bool WriteDoubleElement(const std::wstring& name, double value, int precision,
                                  bool fixed);
  // StartElement, WriteFloat, EndElement; true in every case.
  virtual bool WriteFloatElement(const std::wstring& name, float value, int precision, bool fixed);
  // True only when start, text and end all succeed.
  virtual bool WriteTextElement(const std::wstring& name, const std::wstring& text) = 0;
  virtual bool WriteDouble(double value, int precision, bool fixed) = 0;
  virtual bool WriteFloat(float value, int precision, bool fixed) = 0;
  // Escaped element text exactly as given.
  virtual bool WriteText(const std::wstring& text) = 0;
  // An attribute of the element just started.
  virtual bool WriteAttribute(const std::wstring& name, const std::wstring& value) = 0;
  // Written instead of characters XML does not allow; kept for later containers.
  virtual void SetReplacementChar(wchar_t replacement) = 0;
  // Escaped element text with one trailing blank removed when there is one.
  virtual bool WriteValueText(const std::wstring& text) = 0;
};

// Handed to objects while loading. Read and ReadStream raise their failures.
class ISAXReader {
 public:
  virtual ~ISAXReader() = default;
  virtual void CallAfterLoad() = 0;
  virtual void SetContext(std::shared_ptr<ISAXContext> context) = 0;
  virtual void Read(const std::wstring& path, ISAXPersistBase* root) = 0;
  virtual void ReadStream(std::istream& stream, ISAXPersistBase* root) = 0;
  virtual void SetHandler(ISAXPersistBase* handler) = 0;
  // As SetHandler; the reader owns the object from now on.
  virtual void SetOwnedHandler(ISAXPersistBase* handler) = 0;
  virtual void RegisterForResolve(ISAXPersistBase* object) = 0;
  virtual void RegisterId(uint32_t id, ISAXReference* object) = 0;
  // False and null when the current element refers to no blob. The blob stays
  // the reader's (until the element ends); the caller must not delete it.
  virtual bool OpenBlob(ISAXBlobRead*& blob) = 0;
  virtual bool GetText(std::wstring& text) = 0;
  virtual const SAXAttributes& GetAttributes() = 0;
  // 0 = the current element; empty when out of range.
  virtual std::wstring& GetAncestorName(std::wstring& name, int level) = 0;
  // Open elements minus one (the root element is depth 0).
  virtual size_t GetDepth() = 0;
  virtual int GetDecryptionLevel() = 0;
  // "Invalid" and false for an unknown level.
  virtual bool GetLevelName(std::wstring& name) = 0;
  virtual std::shared_ptr<ISAXDecryptor> GetDecryptor() = 0;
  virtual void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) = 0;
  virtual void GetFilePath(std::wstring& path) = 0;
  // Byte index of the current parser event, -1 when there is none.
  virtual int64_t GetParsePosition() = 0;
  virtual const std::wstring& CurrentText() = 0;
  // Empty when absent.
  virtual void GetAttribute(std::wstring& value, const std::wstring& name) = 0;
  // False, and nothing changed, when the id is unknown.
  virtual bool SetObjectForId(uint32_t id, ISAXReference* object) = 0;
  virtual bool GetObjectForId(ISAXReference*& object, uint32_t id) = 0;
  // Takes the id stored in the pointer and replaces it by the registered object;
  // false and unchanged when unknown.
  virtual bool ResolveId(ISAXReference*& object) = 0;
};

// Opens an element on construction and closes it on destruction; the results
// of both calls are ignored. The writer must outlive the scope.
class SAXElementScope {
 public:
  SAXElementScope(ISAXWriter* writer, std::wstring name);
  ~SAXElementScope();
  SAXElementScope(const SAXElementScope&) = delete;
  SAXElementScope& operator=(const SAXElementScope&) = delete;

 private:
  std::wstring m_Name;
  ISAXWriter* m_Writer;
};

}  // namespace VyrSAX
