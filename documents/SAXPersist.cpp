/*
 * Supplies the behaviour an object gets when it overrides nothing, and builds the compound element
 * writers from the writer's virtual primitives.
 */
#include "documents/SAXPersist.h"

namespace VyrSAX {

// By default the element's descendants are skipped, so an object with nested content must override
// this.
bool ISAXPersistBase::StartElement(const std::wstring&, ISAXReader&) { return false; }

void ISAXPersistBase::EndElement(const std::wstring&) {}

void ISAXPersistBase::ResolveReferences(ISAXReader&) {}

bool ISAXPersistBase::Write(ISAXWriter&) { return true; }

void ISAXPersistBase::OnId(uint32_t) {}

bool ISAXWriter::WriteDoubleElement(const std::wstring& name, double value, int precision,
                                    bool fixed) {
  // The results of the three calls are dropped, so the true returned below does not prove that the
  // element was written.
  StartElement(name);
  WriteDouble(value, precision, fixed);
  EndElement(name);
  return true;
}

bool ISAXWriter::WriteFloatElement(const std::wstring& name, float value, int precision,
                                   bool fixed) {
  StartElement(name);
  WriteFloat(value, precision, fixed);
  EndElement(name);
  return true;
}

SAXElementScope::SAXElementScope(ISAXWriter* writer, std::wstring name)
    : m_Name(std::move(name)), m_Writer(writer) {
  // Uses the member because the parameter has been moved from; the destructor needs the same name
  // to close the element.
  m_Writer->StartElement(m_Name);
}

SAXElementScope::~SAXElementScope() { m_Writer->EndElement(m_Name); }

}  // namespace VyrSAX
