#pragma once

#include <memory>
#include <string>

#include "documents/SAXPersist.h"
#include "documents/SAXReaderCore.h"

namespace VyrSAX {

class MSAXReader {
 protected:
  std::unique_ptr<SAXReaderBase> m_Core;
};

// Loads one document: Read recognises the container, delivers the elements
// to the root object and resolves the references. Owned handlers and the
// stand-ins of objects in skipped elements live as long as the reader.
class SAXReader : public ISAXReader, public MSAXReader {
 public:
  SAXReader();
  ~SAXReader() override;
  SAXReader(const SAXReader&) = delete;
  SAXReader& operator=(const SAXReader&) = delete;

  void CallAfterLoad() override;
  void SetContext(std::shared_ptr<ISAXContext> context) override;
  void Read(const std::wstring& path, ISAXPersistBase* root) override;
  void ReadStream(std::istream& stream, ISAXPersistBase* root) override;
  void SetHandler(ISAXPersistBase* handler) override;
  void SetOwnedHandler(ISAXPersistBase* handler) override;
  void RegisterForResolve(ISAXPersistBase* object) override;
  void RegisterId(uint32_t id, ISAXReference* object) override;
  // The blob stays the reader's: it lives until the current element ends
  // (plain XML: until the next OpenBlob).
  bool OpenBlob(ISAXBlobRead*& blob) override;
  bool GetText(std::wstring& text) override;
  const SAXAttributes& GetAttributes() override;
  std::wstring& GetAncestorName(std::wstring& name, int level) override;
  size_t GetDepth() override;
  int GetDecryptionLevel() override;
  bool GetLevelName(std::wstring& name) override;
  std::shared_ptr<ISAXDecryptor> GetDecryptor() override;
  void SetDecryptor(std::shared_ptr<ISAXDecryptor> decryptor) override;
  void GetFilePath(std::wstring& path) override;
  int64_t GetParsePosition() override;
  const std::wstring& CurrentText() override;
  void GetAttribute(std::wstring& value, const std::wstring& name) override;
  bool SetObjectForId(uint32_t id, ISAXReference* object) override;
  bool GetObjectForId(ISAXReference*& object, uint32_t id) override;
  bool ResolveId(ISAXReference*& object) override;
};

}  // namespace VyrSAX
