/*
 * Runs the library's XML parser and writer on text in memory. Reading goes from ReadText through
 * ReadStream into Parse, which calls back OnStartElement for the root handler. Writing needs Begin
 * first and End last, with the elements in between.
 */
#include "parameters/tests/support/DocumentFakes.h"

#include <sstream>

namespace Vorpex::testing {

namespace {
constexpr wchar_t kRoot[] = L"vyr:ProjectFile";
}

void PlainTextSAXReader::ReadText(const std::string& xml, VyrSAX::ISAXPersistBase& root) {
  std::istringstream in(xml);
  ReadStream(in, &root);
}

void PlainTextSAXReader::Read(const std::wstring&, VyrSAX::ISAXPersistBase*) {}

void PlainTextSAXReader::ReadStream(std::istream& stream, VyrSAX::ISAXPersistBase* root) {
  // Set before Parse, whose callbacks use it.
  m_Root = root;
  Parse(stream);
}

bool PlainTextSAXReader::OnStartElement(const std::wstring& name) {
  return m_Root->StartElement(name, *this);
}

bool PlainTextSAXReader::OpenBlob(VyrSAX::ISAXBlobRead*& blob) {
  blob = nullptr;
  return false;
}

std::wstring& PlainTextSAXReader::GetAncestorName(std::wstring& name, int level) {
  name = GetAncestor(level);
  return name;
}

bool PlainTextSAXReader::GetLevelName(std::wstring& name) {
  name = L"Invalid";
  return false;
}

// The base call is qualified because this two-argument override hides it.
void PlainTextSAXReader::GetAttribute(std::wstring& value, const std::wstring& name) {
  value = MXMLExpat::GetAttribute(name);
}

bool PlainTextSAXReader::GetObjectForId(VyrSAX::ISAXReference*& object, uint32_t) {
  object = nullptr;
  return false;
}

PlainTextSAXWriter::PlainTextSAXWriter() : m_Xml(VyrSAX::MXMLWriterBase::kUtf8) {}

void PlainTextSAXWriter::Begin() {
  m_Xml.StartDocument();
  m_Xml.StartElement(kRoot);
  m_Xml.WriteAttribute(L"xmlns:vyr", L"urn:veltrane");
}

// The reference points into the writer and is valid only as long as the writer lives.
const std::string& PlainTextSAXWriter::End() {
  m_Xml.EndElement(kRoot);
  m_Xml.Flush();
  return m_Xml.Bytes;
}

bool PlainTextSAXWriter::WriteTextElement(const std::wstring& name, const std::wstring& text) {
  // Each result is stored before they are combined, so the element is closed even when its text
  // fails.
  const bool start = StartElement(name);
  const bool content = WriteText(text);
  const bool end = EndElement(name);
  return start && content && end;
}

}  // namespace Vorpex::testing
