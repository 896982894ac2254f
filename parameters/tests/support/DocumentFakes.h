/*
 * Lets parameter documents be read and written without files, behind the same interfaces that the
 * library's reader and writer offer. The reader inherits the parser and forwards its elements to
 * one root handler, passing itself along so that the handler can fetch text and attributes. The
 * writer passes elements, attributes and text to an XML writer in memory. Blobs, encryption and
 * object references have no support: those members do nothing or return a fixed answer.
 */
#pragma once

#include <string>

#include "documents/SAXPersist.h"
#include "documents/XMLReader.h"
#include "documents/tests/support/DocumentsTestSupport.h"

// In-memory stand-ins for the library's document reader and writer: a plain
// UTF-8 XML text in, a plain UTF-8 XML text out, with the library's delivery
// rules (an element reaches the root handler once its text is known; false
// skips its content) and its root element "vyr:ProjectFile".
namespace Vorpex::testing {

// Inherits both the parser and the reader interface, so a single object receives the parser's
// callbacks and answers the handler's questions.
class PlainTextSAXReader : public VyrSAX::MXMLExpat, public VyrSAX::ISAXReader {
 public:
  // Parses `xml` and hands every element to `root`; raises as the library does.
  void ReadText(const std::string& xml, VyrSAX::ISAXPersistBase& root);

  // Called by the parser during ReadStream; the root handler's answer goes back to the parser
  // unchanged.
  bool OnStartElement(const std::wstring& name) override;

  void CallAfterLoad() override {}
  void SetContext(std::shared_ptr<VyrSAX::ISAXContext>) override {}
  // Does nothing: reading by path is not supported, so tests come in through ReadText or
  // ReadStream.
  void Read(const std::wstring&, VyrSAX::ISAXPersistBase*) override;
  void ReadStream(std::istream& stream, VyrSAX::ISAXPersistBase* root) override;
  void SetHandler(VyrSAX::ISAXPersistBase*) override {}
  void SetOwnedHandler(VyrSAX::ISAXPersistBase*) override {}
  void RegisterForResolve(VyrSAX::ISAXPersistBase*) override {}
  void RegisterId(uint32_t, VyrSAX::ISAXReference*) override {}
  bool OpenBlob(VyrSAX::ISAXBlobRead*& blob) override;
  bool GetText(std::wstring& text) override { return MXMLExpat::GetText(text); }
  const VyrSAX::SAXAttributes& GetAttributes() override { return m_Attributes; }
  std::wstring& GetAncestorName(std::wstring& name, int level) override;
  // One less than the number of open elements, so three open ones give 2. The result is unsigned,
  // so at least one element has to be open.
  size_t GetDepth() override { return m_OpenElements.size() - 1; }
  int GetDecryptionLevel() override { return 0; }
  bool GetLevelName(std::wstring& name) override;
  std::shared_ptr<VyrSAX::ISAXDecryptor> GetDecryptor() override { return nullptr; }
  void SetDecryptor(std::shared_ptr<VyrSAX::ISAXDecryptor>) override {}
  void GetFilePath(std::wstring& path) override { path.clear(); }
  // -1 stands in for a position, which this reader does not track.
  int64_t GetParsePosition() override { return -1; }
  const std::wstring& CurrentText() override { return m_Text; }
  void GetAttribute(std::wstring& value, const std::wstring& name) override;
  bool SetObjectForId(uint32_t, VyrSAX::ISAXReference*) override { return false; }
  bool GetObjectForId(VyrSAX::ISAXReference*& object, uint32_t) override;
  bool ResolveId(VyrSAX::ISAXReference*&) override { return false; }

 private:
  // Not owned. ReadStream sets it, and the handler has to outlive the parse.
  VyrSAX::ISAXPersistBase* m_Root = nullptr;
};

// Usable for text documents only; a save has to run between Begin and End.
class PlainTextSAXWriter : public VyrSAX::ISAXWriter {
 public:
  PlainTextSAXWriter();
  // Declaration and the opened root element.
  void Begin();
  // Closes the root element; the whole text.
  const std::string& End();
  // Every byte write fails from now on.
  void FailWrites() { m_Xml.FailWrites = true; }

  void SetTextEncoding(int) override {}
  void SetRootElementName(const std::wstring&) override {}
  void SetNamespacePrefix(const std::wstring&) override {}
  void SetNamespaceURI(const std::wstring&) override {}
  // No file is ever opened here, so this and the other ways of opening report false; Begin takes
  // their place.
  bool Open(const std::wstring&, std::shared_ptr<VyrSAX::ISAXEncryptor>, int, bool) override { return false; }
  bool OpenWithLevel(const std::wstring&, uint32_t, int, bool) override { return false; }
  void SetContext(std::shared_ptr<VyrSAX::ISAXContext>) override {}
  std::shared_ptr<VyrSAX::ISAXContext> GetContext() override { return nullptr; }
  std::wstring GetFileName() override { return {}; }
  bool OpenXml(const std::wstring&) override { return false; }
  bool OpenXmlStream(std::ostream*) override { return false; }
  bool FinishSimpleSave() override { return false; }
  bool StartElement(const std::wstring& name) override { return m_Xml.StartElement(name); }
  bool EndElement(const std::wstring& name) override { return m_Xml.EndElement(name); }
  // Reports success although nothing is written, as WriteId does, so a caller that checks the
  // result carries on.
  bool WriteReference(const std::wstring&, const VyrSAX::ISAXReference*) override { return true; }
  bool WriteId(const VyrSAX::ISAXReference*) override { return true; }
  void GetId(const VyrSAX::ISAXReference*, uint32_t& id) override { id = 0; }
  VyrSAX::ISAXBlobWrite* CreateBlob(const std::string&) override { return nullptr; }
  VyrSAX::ISAXBlobWrite* CreateBlob() override { return nullptr; }
  bool HasSeparateBlobStore() override { return false; }
  std::shared_ptr<VyrSAX::ISAXEncryptor> GetEncryptor() override { return nullptr; }
  void SetEncryptor(std::shared_ptr<VyrSAX::ISAXEncryptor>) override {}
  bool WriteBlobElement(const std::wstring&, VyrSAX::ISAXBlobWrite*&) override { return false; }
  bool WriteTextElement(const std::wstring& name, const std::wstring& text) override;
  // Numbers are refused in this form, as with WriteFloat; they reach the document only as text.
  bool WriteDouble(double, int, bool) override { return false; }
  bool WriteFloat(float, int, bool) override { return false; }
  bool WriteText(const std::wstring& text) override { return m_Xml.WriteContent(text, false); }
  bool WriteAttribute(const std::wstring& name, const std::wstring& value) override {
    return m_Xml.WriteAttribute(name, value);
  }
  void SetReplacementChar(wchar_t) override {}
  // Differs from WriteText only in the flag handed to WriteContent.
  bool WriteValueText(const std::wstring& text) override { return m_Xml.WriteContent(text, true); }

 private:
  // Collects the document's bytes, which End returns.
  VyrSAX::testing::MemoryXMLWriter m_Xml;
};

}  // namespace Vorpex::testing
