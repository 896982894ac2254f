#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "documents/Encryption.h"
#include "documents/SAXBlob.h"
#include "documents/SAXPersist.h"

// The writer core behind SAXWriter: it owns the container writer a document
// goes into, writes the document element, and hands out the ids through
// which objects refer to each other.
namespace VyrSAX {

// Objects already held by a database, by id (only with a database context).
using SAXPresetIds = std::map<uint32_t, const ISAXReference*>;

// A container writer. Text goes through the container's XML text writer;
// bool results are true on success.
class ISAXWriterImp {
 public:
  virtual ~ISAXWriterImp() = default;
  // Starts the container and the document text (byte-order mark when UTF-16,
  // then the declaration).
  virtual bool Open(const std::wstring& path) = 0;
  // Finishes the container; false when any of it failed to reach the file.
  virtual bool Close() = 0;
  virtual bool StartElement(const std::wstring& name) = 0;
  virtual bool WriteAttribute(const std::wstring& name, const std::wstring& value) = 0;
  // Escaped element text; with `dropTrailingBlank` one trailing blank is left out.
  virtual bool WriteValueText(const std::wstring& text, bool dropTrailingBlank) = 0;
  virtual bool EndElement(const std::wstring& name) = 0;
  virtual bool HasBlob(const std::string& name) = 0;
  // A new blob writer owned by the caller until WriteBlobElement; null when
  // the name cannot be used.
  virtual ISAXBlobWrite* CreateBlob(const std::string& name) = 0;
  virtual ISAXBlobWrite* CreateBlob() = 0;
  virtual bool HasSeparateBlobStore() = 0;
  // The zip container's encryptor; the others throw std::logic_error "Not implemented yet".
  virtual std::shared_ptr<ISAXEncryptor> GetEncryptor() = 0;
  virtual void SetEncryptor(std::shared_ptr<ISAXEncryptor> encryptor) = 0;
  virtual bool KeepBlob(const std::string& name) = 0;
  // Finishes the blob, writes the element referring to it, deletes the blob
  // writer and clears the pointer (false for a blob of another container).
  virtual bool WriteBlobElement(const std::wstring& name, ISAXBlobWrite*& blob) = 0;
  virtual bool WriteText(const std::wstring& text) = 0;
  virtual void SetReplacementChar(wchar_t replacement) = 0;
};

// Ids of the objects of one document. The null object always has id 0 and
// counts as written.
class SAXObjectIdTable {
 public:
  SAXObjectIdTable() { Reset(); }
  void Reset();
  // The object's id; a new one (smallest free id, else highest + 1) on first use.
  uint32_t GetOrAssignId(const ISAXReference* object);
  void MarkWritten(const ISAXReference* object);
  void PresetIds(const SAXPresetIds& ids);
  // An object that has an id but was never written: the one with the
  // smallest id, so the report does not depend on memory addresses.
  bool FindUnwritten(const ISAXReference*& object, uint32_t& id) const;

 private:
  std::map<const ISAXReference*, uint32_t> m_Ids;
  uint32_t m_HighestId = 0;
  std::set<const ISAXReference*> m_Written;
  std::set<uint32_t> m_FreeIds;
};

class SAXWriterBase {
 public:
  explicit SAXWriterBase(std::shared_ptr<ISAXContext> context);
  virtual ~SAXWriterBase();
  SAXWriterBase(const SAXWriterBase&) = delete;
  SAXWriterBase& operator=(const SAXWriterBase&) = delete;

  // Opens a zip container on the path (an SQLite one for a database
  // context). False when the container cannot be opened.
  virtual bool Open(const std::wstring& path, std::shared_ptr<ISAXEncryptor> encryptor,
                    int compression, bool alternativeSignatures, const SAXPresetIds* presetIds);
  // The same with the encryptor of a level; false for a level that has none.
  virtual bool OpenWithLevel(const std::wstring& path, int level, int compression,
                             bool alternativeSignatures, const SAXPresetIds* presetIds);
  virtual void SetContext(std::shared_ptr<ISAXContext> context);
  virtual std::shared_ptr<ISAXContext> GetContext();
  // Root end, container finished, then the identity check: MMissingReference
  // (536) when a referenced object was never written. True when the root end
  // and the container's close both succeeded; false without a container.
  virtual bool Close();
  virtual bool StartElement(const std::wstring& name);
  virtual bool EndElement(const std::wstring& name);
  virtual void WriteRootStart();
  virtual bool WriteRootEnd();

  bool OpenXml(const std::wstring& path);
  // The stream stays the caller's.
  bool OpenXmlStream(std::ostream* stream);
  std::shared_ptr<ISAXEncryptor> GetEncryptor();
  bool WriteFloat(float value, int precision, bool fixed);
  bool WriteDouble(double value, int precision, bool fixed);
  bool WriteIdElement(const std::wstring& name, uint32_t id);
  SAXObjectIdTable& GetIdTable() { return *m_IdTable; }
  // The attached container writer, null before the first open.
  ISAXWriterImp* GetContainer() { return m_Container.get(); }

  void SetTextEncoding(int mode) { m_TextEncoding = mode; }
  void SetReplacementChar(wchar_t replacement);
  void SetRootElementName(const std::wstring& name) { m_RootName = name; }
  void SetNamespacePrefix(const std::wstring& prefix) { m_Prefix = prefix; }
  void SetNamespaceURI(const std::wstring& uri) { m_NamespaceURI = uri; }

 private:
  bool Attach(std::unique_ptr<ISAXWriterImp> container, const std::wstring& path);
  std::wstring RootElementName() const;

  std::unique_ptr<ISAXWriterImp> m_Container;
  int m_TextEncoding = 1;
  uint32_t m_ReplacementChar = 0;
  std::unique_ptr<SAXObjectIdTable> m_IdTable;
  std::shared_ptr<ISAXContext> m_Context;
  std::wstring m_RootName = L"ProjectFile";
  std::wstring m_Prefix = L"vyr";
  std::wstring m_NamespaceURI = L"urn:veltrane";
};

}  // namespace VyrSAX
