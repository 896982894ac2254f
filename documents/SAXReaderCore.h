#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "documents/Encryption.h"
#include "documents/SAXBlob.h"
#include "documents/SAXPersist.h"
#include "documents/XMLReader.h"

// The reader core behind SAXReader: it recognises a document's container,
// lets the matching container reader parse it, delivers the elements to the
// persistable objects and resolves the ids read back into objects.
namespace VyrSAX {

// Ids read from a document, and the objects waiting to resolve references.
class SAXObjectRegistry {
 public:
  // Empties both and maps id 0 to no object.
  void Reset();
  void RegisterId(uint32_t id, ISAXReference* object);
  // A second registration of the same object has no effect.
  void RegisterForResolve(ISAXPersistBase* object);
  bool SetObjectForId(uint32_t id, ISAXReference* object);
  bool GetObjectForId(ISAXReference*& object, uint32_t id) const;
  // Takes the low 32 bits of the pointer value as an id.
  bool ResolveId(ISAXReference*& object) const;
  // ResolveReferences on every registered object, in the order they registered.
  void ResolveReferences(ISAXReader& reader);

 private:
  std::map<uint32_t, ISAXReference*> m_Ids;
  std::vector<ISAXPersistBase*> m_ToResolve;
  std::unordered_set<ISAXPersistBase*> m_Registered;
};

// A container reader. The current element is the one whose start is being delivered.
class ISAXReaderImp {
 public:
  virtual ~ISAXReaderImp() = default;
  virtual void CallAfterLoad() = 0;
  // Failures are raised.
  virtual void Read(const std::wstring& path, ISAXPersistBase* root) = 0;
  // The bytes as one whole document, neither decrypted nor resolved afterwards.
  virtual void ReadBuffer(const std::vector<uint8_t>& bytes, ISAXPersistBase* root) = 0;
  virtual void SetHandler(ISAXPersistBase* handler) = 0;
  virtual void SetOwnedHandler(ISAXPersistBase* handler) = 0;
  virtual const std::wstring& CurrentText() = 0;
  virtual const std::wstring& GetElementName() = 0;
  // 0 = the innermost open element; 0 when out of range.
  virtual uint64_t GetElementNumber(int level) = 0;
  virtual int64_t GetParsePosition() = 0;
  virtual void GetAttribute(std::wstring& value, const std::wstring& name) = 0;
  virtual const SAXAttributes& GetAttributes() = 0;
  // The blob stays the reader's (until the element ends, or the next OpenBlob).
  virtual bool OpenBlob(ISAXBlobRead*& blob) = 0;
  virtual void GetAncestorName(std::wstring& name, int level) = 0;
  virtual size_t GetDepth() = 0;
  virtual int GetDecryptionLevel() = 0;
  virtual bool GetLevelName(std::wstring& name) = 0;
  virtual std::shared_ptr<ISAXDecryptor> GetDecryptor() = 0;
  virtual void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) = 0;
  virtual void GetFilePath(std::wstring& path) = 0;
  virtual void SetIdHandling(bool on) = 0;
  virtual const std::vector<std::unique_ptr<ISAXPersist>>& GetPlaceholders() = 0;
};

// The element dispatch shared by the container readers, over the event
// reader: every element goes to the handler in charge, "id" elements give
// objects their identity, elements are numbered.
//
// An "id" element whose text is not a number above 0 is ignored: id 0 is the
// null object and must never be re-mapped.
class MSAXReaderImpBase : public MXMLExpat, public ISAXReaderImp {
 public:
  MSAXReaderImpBase(ISAXReader* owner, SAXObjectRegistry* registry);
  ~MSAXReaderImpBase() override;

  void ResetParser() override;
  bool OnStartElement(const std::wstring& name) override;
  bool OnAttribute(const std::wstring& name, const std::wstring& value) override;
  void OnEndElement(const std::wstring& name) override;
  void OnSkippedElement(const std::wstring& name) override;
  void OnBeforeStartElement() override;
  void OnAfterEndElement() override;

  void CallAfterLoad() override;
  void ReadBuffer(const std::vector<uint8_t>& bytes, ISAXPersistBase* root) override;
  void SetHandler(ISAXPersistBase* handler) override;
  void SetOwnedHandler(ISAXPersistBase* handler) override;
  const std::wstring& CurrentText() override { return m_Text; }
  const std::wstring& GetElementName() override { return m_PendingElement; }
  uint64_t GetElementNumber(int level) override;
  int64_t GetParsePosition() override;
  void GetAttribute(std::wstring& value, const std::wstring& name) override;
  const SAXAttributes& GetAttributes() override { return m_Attributes; }
  void GetAncestorName(std::wstring& name, int level) override;
  size_t GetDepth() override;
  void SetIdHandling(bool on) override { m_IdHandling = on ? 1 : 0; }
  const std::vector<std::unique_ptr<ISAXPersist>>& GetPlaceholders() override {
    return m_Placeholders;
  }

 protected:
  // Owned handlers go, the root handles the document, the registry is emptied.
  void PrepareParse(ISAXPersistBase* root);
  // Parses the stream; an MStopParsing resolves the references read so far
  // before it continues.
  void ParseDocument(std::istream& input);
  // The blob reader of the element being delivered (deleted at its end).
  void SetCurrentBlob(std::unique_ptr<ISAXBlobRead> blob) { m_CurrentBlob = std::move(blob); }
  ISAXBlobRead* CurrentBlob() const { return m_CurrentBlob.get(); }

  ISAXReader* m_Owner;
  SAXObjectRegistry* m_Registry;
  std::function<void()> m_EndOfElementHook;
  // Plain XML: ids in skipped elements register nothing, and every start
  // advances the element counter too.
  bool m_PlaceholdersForSkippedIds = true;
  bool m_CountStarts = false;

 private:
  bool TakeId(uint32_t& id) const;

  std::deque<ISAXPersistBase*> m_Handlers;
  std::vector<std::unique_ptr<ISAXPersistBase>> m_OwnedHandlers;
  std::unique_ptr<ISAXBlobRead> m_CurrentBlob;
  uint64_t m_ElementCounter = 0;
  std::vector<uint64_t> m_ElementNumbers;
  uint8_t m_IdHandling = 1;
  std::vector<std::unique_ptr<ISAXPersist>> m_Placeholders;
};

class SAXReaderBase {
 public:
  // The zip reader is made at once; `owner` is the front handed to handlers.
  SAXReaderBase(ISAXReader* owner, std::unique_ptr<SAXObjectRegistry> registry);
  virtual ~SAXReaderBase();
  SAXReaderBase(const SAXReaderBase&) = delete;
  SAXReaderBase& operator=(const SAXReaderBase&) = delete;

  virtual void SetHandler(ISAXPersistBase* handler);
  virtual void SetOwnedHandler(ISAXPersistBase* handler);
  virtual bool GetLevelName(std::wstring& name);

  // Recognises the container by the file's first bytes ("PK" or "QZ": zip;
  // the SQLite signature: SQLite; anything else: plain XML) and reads it. MFileOpenRead when the file
  // cannot be opened; the container readers' errors pass through.
  void Read(const std::wstring& path, ISAXPersistBase* root);
  // Always plain XML.
  void ReadStream(std::istream& stream, ISAXPersistBase* root);

  void SetContext(std::shared_ptr<ISAXContext> context) { m_Context = std::move(context); }
  SAXObjectRegistry& GetRegistry() { return *m_Registry; }
  ISAXReaderImp& GetContainer() { return *m_Container; }

 private:
  std::unique_ptr<SAXObjectRegistry> m_Registry;
  std::shared_ptr<ISAXContext> m_Context;
  std::shared_ptr<ISAXDecryptor> m_SQLiteDecryptor;
  std::unique_ptr<ISAXReaderImp> m_Container;
  ISAXReader* m_Owner;
  uint8_t m_IdHandling = 1;
};

}  // namespace VyrSAX
