/*
 * Passes document-text calls on to the writer TextWriter() returns, asked anew on each call and
 * never stored, so a container may replace or drop its writer between calls.
 */
#include "documents/detail/ContainerTextWriter.h"

namespace VyrSAX::detail {

bool MContainerTextWriterImp::StartElement(const std::wstring& name) {
  MXMLWriterBase* writer = TextWriter();
  // False means either no writer or a failure the writer itself reported; callers cannot tell
  // which.
  return writer != nullptr && writer->StartElement(name);
}

bool MContainerTextWriterImp::WriteAttribute(const std::wstring& name, const std::wstring& value) {
  MXMLWriterBase* writer = TextWriter();
  return writer != nullptr && writer->WriteAttribute(name, value);
}

bool MContainerTextWriterImp::WriteValueText(const std::wstring& text, bool dropTrailingBlank) {
  MXMLWriterBase* writer = TextWriter();
  return writer != nullptr && writer->WriteContent(text, dropTrailingBlank);
}

bool MContainerTextWriterImp::EndElement(const std::wstring& name) {
  MXMLWriterBase* writer = TextWriter();
  return writer != nullptr && writer->EndElement(name);
}

bool MContainerTextWriterImp::WriteText(const std::wstring& text) {
  // Virtual call: an override of WriteValueText also changes this.
  return WriteValueText(text, false);
}

void MContainerTextWriterImp::SetReplacementChar(wchar_t replacement) {
  MXMLWriterBase* writer = TextWriter();
  // Without a writer the character is dropped, not kept for a later one.
  if (writer != nullptr) writer->SetReplacementChar(replacement);
}

}  // namespace VyrSAX::detail
