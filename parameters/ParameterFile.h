#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "documents/SAXPersist.h"
#include "parameters/Parameters.h"

// The support parameter file (.vorpex_par): one VyrVorpexParameters set as a
// project document. The document element is "VorpexParameterFile" under the
// library's root "vyr:ProjectFile"; its groups and leaves follow the descriptor
// table (ParameterTable.h), which gives every record's section and name.
namespace Vorpex {

struct ParameterDescriptor;

// Reads a parameter document into a set. Handed to the library's reader as the
// root handler; every element reaches StartElement once its text is known.
//
// Rules: a number or bool leaf sets Value (limited to [Min, Max]) unless the
// record is Locked, and IsSet in every case; an enumeration leaf must match one
// of its names exactly (case-sensitive), otherwise the record is left alone; a
// non-empty attribute "ForceConversion" sets the record's ForceConversion byte
// from its word; the legacy Grid/EnableFoundation selects FoundationType Grid or
// None; the last of repeated elements counts. A number or bool leaf whose text is
// not a value of its kind (empty, not a finite number, a fraction for a
// whole-number record) keeps the record's Value and is listed in
// RejectedTexts; a whole number beyond its record's type is a number outside
// the range like any other. A value the file gives that is not taken as
// written is listed in Adjustments: a number outside the range (unless the
// record is locked), a choice name the record does not know and a bool word
// other than the known ones (which reads as false), locked or not.
class VyrVorpexParametersInputFile : public VyrSAX::ISAXPersist {
 public:
  // The target must outlive the object.
  explicit VyrVorpexParametersInputFile(VyrVorpexParameters& target);
  ~VyrVorpexParametersInputFile() override;

  // True to go into the element's content, false to skip it.
  bool StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) override;

  // True once the document element "VorpexParameterFile" was seen under the root.
  bool Recognised() const { return m_Recognised; }
  // One line per leaf whose text was refused, in document order:
  // section/name, the text in quotes and why it was refused, e.g.
  // Grid/DiamondWidth: "nan" is not a finite number
  const MessageList& RejectedTexts() const { return m_Rejected; }

  // A leaf whose value was not taken as written.
  struct Adjustment {
    const ParameterDescriptor* Record;
    std::wstring Text;  // the element's text
    bool Choice;        // an unknown choice name (ignored) or bool word (false), else a number limited to the range
  };
  // In document order.
  const std::vector<Adjustment>& Adjustments() const { return m_Adjusted; }

 private:
  // Compares the open element `m_Level` levels below the root with `name`;
  // on a match moves to the next level.
  bool MatchLevel(const std::wstring& name);
  void ReadVersion();
  void ReadLeaf(const ParameterDescriptor& d);
  void ReadLegacyEnableFoundation();
  void Reject(const std::wstring& where, const std::wstring& text, const wchar_t* why);

  VyrVorpexParameters& m_Target;
  VyrSAX::ISAXReader* m_Reader = nullptr;  // during StartElement only
  size_t m_Level = 0;
  bool m_Recognised = false;
  MessageList m_Rejected;
  std::vector<Adjustment> m_Adjusted;
};

// Writes a set as a parameter document through a writer whose container is
// already open.
class VyrVorpexParametersOutputFile : public VyrSAX::ISAXPersist {
 public:
  // With forceConversion, leaves whose record has ForceConversion 1 carry the
  // attribute ForceConversion="true ". Source and writer must outlive the object.
  VyrVorpexParametersOutputFile(const VyrVorpexParameters& source, VyrSAX::ISAXWriter& writer,
                                bool forceConversion);
  ~VyrVorpexParametersOutputFile() override;

  // "VorpexParameterFile" with the version and every group and leaf in file
  // order. An enumeration whose value has no name is left out. False when the
  // writer refused an attribute or a value text.
  virtual bool WriteParameters();

 private:
  const VyrVorpexParameters& m_Source;
  VyrSAX::ISAXWriter& m_Writer;
  bool m_ForceConversion;
};

// What a load of a parameter file found wrong.
struct ParameterFileReport {
  // Why the load failed: the library's message, or that the document is not a
  // support parameter file; empty after a successful load.
  std::wstring Error;
  // The same reason without the file's name: the library's message, or "not
  // a support parameter file".
  std::wstring Reason;
  // Leaves whose text was refused; their records kept their values.
  MessageList RejectedTexts;
  // The read failed for want of memory (std::bad_alloc): no fault of the
  // file. Error and Reason then give the library's words for it.
  bool OutOfMemory = false;
  // Values the file gives that the loaded set does not hold as written, one
  // line each, in document order:
  //   Section/Name: "<text in the file>" in the file, <value used> used
  // Numbers outside their record's range (limited to it), choice names
  // the record does not know (ignored; the value used is then the name in
  // quotes) and bool words other than "0", "1", "true", "false", "yes",
  // "no" (read as false). The value used is the one the loaded set holds.
  // Empty after a failed load.
  MessageList LimitedValues;
  MessageList IgnoredChoices;
};

// Reads the parameter file at `path` (any container the library recognises)
// into `target`. The document is read into a fresh set (defaults, Machine/Type
// locked at SLA); only when the read succeeded and the document element was
// recognised does `target` take it over with CopyUnlockedFrom, followed by
// MigrateVersion. So records missing in the file arrive with their defaults,
// records locked in `target` keep their values, and `target.Version` becomes
// the file's. A failed load leaves `target` untouched and returns false; every
// error of the library is caught, memory that runs out too (the report says
// so). The report, when given, is filled in both cases.
bool LoadParameterFile(const std::wstring& path, VyrVorpexParameters& target,
                       ParameterFileReport* report = nullptr);

// The words of the exception being handled by a read of a document, as a
// failed load gives them: the library's message (with its detail where it
// has one), a standard exception's what(), "unknown error". Only inside a
// catch block.
std::wstring CurrentReadErrorText();

// The encryption level of saved parameter files. Readers accept every level.
inline constexpr uint32_t kParameterFileEncryptionLevel = 1;

// Saves `set` to `path` as a zip container with the "QZ" record signatures at
// kParameterFileEncryptionLevel. With forceConversion, records whose
// ForceConversion byte is 1 carry the mark. False when the target cannot be
// written, the container cannot be opened, a value cannot be written, or
// finishing or the final move fails; the previous file then stays as it was.
// Errors raised by the library (MSAXError) reach the caller.
bool SaveParameterFile(const std::wstring& path, const VyrVorpexParameters& set, bool forceConversion);

}  // namespace Vorpex
