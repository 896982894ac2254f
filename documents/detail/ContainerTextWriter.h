#pragma once

#include <string>

#include "documents/SAXWriterCore.h"
#include "documents/XMLWriter.h"

namespace VyrSAX::detail {

// The document-text half of a container writer, the same for every
// container: each call goes to the container's current XML text writer.
// While there is none (before Open, after Close) the writes return false and
// SetReplacementChar does nothing.
class MContainerTextWriterImp : public ISAXWriterImp {
 public:
  bool StartElement(const std::wstring& name) override;
  bool WriteAttribute(const std::wstring& name, const std::wstring& value) override;
  bool WriteValueText(const std::wstring& text, bool dropTrailingBlank) override;
  bool EndElement(const std::wstring& name) override;
  // WriteValueText keeping a trailing blank.
  bool WriteText(const std::wstring& text) override;
  void SetReplacementChar(wchar_t replacement) override;

 protected:
  // The text writer of the open container; null while none is open. Owned
  // by the container.
  virtual MXMLWriterBase* TextWriter() = 0;
};

}  // namespace VyrSAX::detail
