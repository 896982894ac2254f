#include "parameters/ParameterFile.h"

#include "documents/SAXErrors.h"
#include "documents/SAXReader.h"
#include "documents/SAXWriter.h"
#include "documents/TextConversion.h"
#include "documents/ValueText.h"
#include "parameters/ParameterTable.h"
#include "parameters/SAXValue.h"
#include "parameters/detail/ParameterLoad.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace Vorpex {

namespace {

constexpr wchar_t kRootElement[] = L"vyr:ProjectFile";
constexpr wchar_t kDocumentElement[] = L"VorpexParameterFile";
constexpr wchar_t kVersionSection[] = L"Version";
constexpr wchar_t kVersionElement[] = L"ParameterFileVersion";
constexpr wchar_t kForceConversion[] = L"ForceConversion";
// Written by older versions only; read into FoundationType.
constexpr wchar_t kLegacyFoundationSection[] = L"Grid";
constexpr wchar_t kLegacyEnableFoundation[] = L"EnableFoundation";

// Sections that hold no record but are written, empty, as the last child of their parent.
struct EmptySection {
  std::wstring_view Parent;
  std::wstring_view Name;
};
constexpr EmptySection kEmptySections[] = {{L"Material", L"Powder"}};

std::wstring Joined(std::wstring_view section, std::wstring_view name) {
  std::wstring path(section);
  if (!path.empty()) path += L'/';
  path += name;
  return path;
}

std::vector<std::wstring_view> Split(std::wstring_view section) {
  std::vector<std::wstring_view> parts;
  while (!section.empty()) {
    const size_t slash = section.find(L'/');
    parts.push_back(section.substr(0, slash));
    section = slash == std::wstring_view::npos ? std::wstring_view() : section.substr(slash + 1);
  }
  return parts;
}

// The file's leaf text of an enumeration value; null when the value has no name.
const std::wstring_view* EnumName(const ParameterDescriptor& d, int32_t value) {
  if (value < 0 || static_cast<size_t>(value) >= d.EnumNames.size()) return nullptr;
  return &d.EnumNames[static_cast<size_t>(value)];
}

std::wstring WithDetail(const std::wstring& message, const std::wstring& detail) {
  return detail.empty() ? message : message + L" (" + detail + L")";
}

constexpr wchar_t kNotFinite[] = L"is not a finite number";
constexpr wchar_t kNotWhole[] = L"is not a whole number";
constexpr wchar_t kNotTruthValue[] = L"is not true or false";

template <class T>
const wchar_t* RefusalReason(const MParameter<T>&) {
  if constexpr (std::is_same_v<T, bool>) return kNotTruthValue;
  if constexpr (std::is_floating_point_v<T>) return kNotFinite;
  return kNotWhole;
}

// The text as a value of the record's type, limited to the record's range
// (limited tells whether that changed it). False when the text is not a
// value of the kind: not a finite number, or not a whole one for a
// whole-number record. A whole number beyond the type's own range is a
// number outside the record's range like any other.
template <class T>
bool LimitedValue(const std::wstring& text, const MParameter<T>& r, T& value, bool& limited) {
  limited = false;
  if constexpr (std::is_same_v<T, bool>) {
    return ParseValueText(text, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    T parsed{};
    if (!ParseValueText(text, parsed)) return false;
    value = r.Limited(parsed);
    limited = value != parsed;
    return true;
  } else {
    double parsed = 0;
    if (!ParseValueText(text, parsed) || std::trunc(parsed) != parsed) return false;
    const double within = std::clamp(parsed, double(r.Min), double(r.Max));
    value = static_cast<T>(within);
    limited = within != parsed;
    return true;
  }
}

// The shortest text that reads back as the value, without an exponent for
// the magnitudes parameters have (never locale-dependent).
template <class T>
std::wstring ShortestText(T value) {
  const T magnitude = value < 0 ? -value : value;
  const bool plain = magnitude == 0 || (magnitude >= T(1e-6) && magnitude < T(1e15));
  char digits[64];
  const std::to_chars_result end =
      plain ? std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed)
            : std::to_chars(digits, digits + sizeof digits, value);
  return std::wstring(digits, end.ptr);
}

// The record's value in `set` as a message shows it: numbers in their
// shortest text, choices by their name in quotes.
std::wstring UsedValueText(const ParameterDescriptor& d, const VyrVorpexParameters& set) {
  return VisitRecord(
      d,
      [&](const auto& r) -> std::wstring {
        using T = std::decay_t<decltype(r.Value)>;
        if constexpr (std::is_same_v<T, bool>) {
          return r.Value ? L"true" : L"false";
        } else if constexpr (std::is_floating_point_v<T>) {
          return ShortestText(r.Value);
        } else {
          if (d.Type == ParameterType::Enum) {
            const std::wstring_view* name = EnumName(d, r.Value);
            if (name != nullptr) return L"\"" + std::wstring(*name) + L"\"";
          }
          return std::to_wstring(r.Value);
        }
      },
      set);
}

// Whether the exception being handled is memory that ran out.
bool HandlingShortage() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::wstring CurrentReadErrorText() {
  namespace E = VyrSDK::FileIO::MSAXError;
  namespace Z = VyrSDK::FileIO::MZipArchiveError;
  try {
    throw;
  } catch (const E::MDeflate& e) {
    return WithDetail(e.Message, e.Detail);
  } catch (const E::MGeneric& e) {
    return e.Message;
  } catch (const Z::MGeneric& e) {
    return WithDetail(e.Message, e.Detail);
  } catch (const E::MStopParsing& e) {
    return WithDetail(e.Message, e.ElementName);
  } catch (const std::exception& e) {
    return VyrSAX::Utf8ToWString(e.what());
  } catch (...) {
    return L"unknown error";
  }
}

// ---------------------------------------------------------------- reading

VyrVorpexParametersInputFile::VyrVorpexParametersInputFile(VyrVorpexParameters& target)
    : m_Target(target) {}

VyrVorpexParametersInputFile::~VyrVorpexParametersInputFile() = default;

bool VyrVorpexParametersInputFile::MatchLevel(const std::wstring& name) {
  std::wstring open;
  m_Reader->GetAncestorName(open, static_cast<int>(m_Reader->GetDepth() - m_Level));
  if (open != name) return false;
  ++m_Level;
  return true;
}

bool VyrVorpexParametersInputFile::StartElement(const std::wstring& name, VyrSAX::ISAXReader& reader) {
  m_Reader = &reader;
  m_Level = 0;
  const size_t depth = reader.GetDepth();
  if (!MatchLevel(kRootElement)) return false;
  if (depth == 0) return true;
  if (!MatchLevel(kDocumentElement)) return false;
  m_Recognised = true;
  if (depth == 1) return true;

  // The section below the document element that holds the current element.
  std::wstring section;
  for (std::wstring open; m_Level < depth; ++m_Level)
    section = Joined(section, reader.GetAncestorName(open, static_cast<int>(depth - m_Level)));
  const std::wstring path = Joined(section, name);
  if (path == kVersionSection || IsParameterSection(path)) return true;

  if (section == kVersionSection && name == kVersionElement) {
    ReadVersion();
  } else if (section == kLegacyFoundationSection && name == kLegacyEnableFoundation) {
    ReadLegacyEnableFoundation();
  } else if (const ParameterDescriptor* d = FindParameterInSection(section, name)) {
    ReadLeaf(*d);
  }
  // Leaves, Powder and unknown elements: nothing inside them is read.
  return false;
}

void VyrVorpexParametersInputFile::Reject(const std::wstring& where, const std::wstring& text,
                                          const wchar_t* why) {
  m_Rejected.push_back(where + L": \"" + text + L"\" " + why);
}

void VyrVorpexParametersInputFile::ReadVersion() {
  std::wstring text;
  m_Reader->GetText(text);
  if (!ParseValueText(text, m_Target.Version))
    Reject(Joined(kVersionSection, kVersionElement), text, kNotWhole);
}

void VyrVorpexParametersInputFile::ReadLeaf(const ParameterDescriptor& d) {
  std::wstring text;
  m_Reader->GetText(text);
  const auto readForceConversion = [&](auto& record) {
    std::wstring word;
    m_Reader->GetAttribute(word, kForceConversion);
    if (word.empty()) return;
    VyrSAX::MStreamTextIn in(word);
    bool force = false;
    VyrSAX::ExtractBool(in, force);
    record.ForceConversion = force;
  };

  if (d.Type == ParameterType::Enum) {
    MParameter<int32_t>& r = detail::RecordIn<int32_t>(d, GroupAddress(m_Target, d.Group));
    bool known = false;
    for (size_t i = 0; i < d.EnumNames.size() && !known; ++i) {
      if (text != d.EnumNames[i]) continue;
      known = true;
      if (!r.Locked) r.Value = r.Limited(static_cast<int32_t>(i));
      r.IsSet = 1;
    }
    // A word the record does not know is a fault of the file, also where the
    // record is locked and would not have taken a known one.
    if (!known) m_Adjusted.push_back({&d, text, true});
    readForceConversion(r);
    return;
  }
  VisitRecord(
      d,
      [&](auto& r) {
        decltype(r.Value) value{};
        bool limited = false;
        if (!LimitedValue(text, r, value, limited)) {
          Reject(Joined(d.Section, d.Name), text, RefusalReason(r));
        } else {
          if (!r.Locked) r.Value = value;
          if (limited && !r.Locked) m_Adjusted.push_back({&d, text, false});
          // Any other word reads as false, as older files rely on; it is
          // named like a choice the record does not know.
          if constexpr (std::is_same_v<decltype(value), bool>) {
            if (!IsTruthWord(text)) m_Adjusted.push_back({&d, text, true});
          }
        }
        r.IsSet = 1;
        readForceConversion(r);
      },
      m_Target);
}

void VyrVorpexParametersInputFile::ReadLegacyEnableFoundation() {
  MParameter<int32_t>& r = m_Target.Grid.FoundationType;
  std::wstring text;
  m_Reader->GetText(text);
  bool enabled = false;
  if (!ParseValueText(text, enabled)) {
    Reject(Joined(kLegacyFoundationSection, kLegacyEnableFoundation), text, kNotTruthValue);
  } else if (!r.Locked) {
    r.Value = r.Limited(static_cast<int32_t>(enabled ? FoundationType::Grid : FoundationType::None));
  }
  r.IsSet = 1;
}

// ---------------------------------------------------------------- loading

bool detail::LoadParameters(const std::function<void(VyrSAX::ISAXPersistBase& root)>& read,
                            const std::wstring& source, VyrVorpexParameters& target,
                            ParameterFileReport* report) {
  ParameterFileReport unused;
  ParameterFileReport& out = report != nullptr ? *report : unused;
  out = {};
  // The file goes into a set of its own: nothing reaches the target unless
  // the whole read succeeded and the document is a parameter file.
  VyrVorpexParameters fromFile;
  VyrVorpexParametersInputFile input(fromFile);
  try {
    read(input);
  } catch (...) {
    out.OutOfMemory = HandlingShortage();
    out.Reason = CurrentReadErrorText();
    out.Error = L"Cannot read the parameter file " + source + L": " + out.Reason;
    out.RejectedTexts = input.RejectedTexts();
    return false;
  }
  out.RejectedTexts = input.RejectedTexts();
  if (!input.Recognised()) {
    out.Reason = L"not a support parameter file";
    out.Error = L"Not a support parameter file: " + source;
    return false;
  }
  // The value used is the one the file's set ends with: a repeated element
  // may have changed it after the adjusted one.
  for (const VyrVorpexParametersInputFile::Adjustment& a : input.Adjustments()) {
    const ParameterDescriptor& d = *a.Record;
    const std::wstring line = Joined(d.Section, d.Name) + L": \"" + a.Text + L"\" in the file, " +
                              UsedValueText(d, fromFile) + L" used";
    (a.Choice ? out.IgnoredChoices : out.LimitedValues).push_back(line);
  }
  target.CopyUnlockedFrom(fromFile);
  target.MigrateVersion();
  return true;
}

bool LoadParameterFile(const std::wstring& path, VyrVorpexParameters& target, ParameterFileReport* report) {
  return detail::LoadParameters(
      [&](VyrSAX::ISAXPersistBase& root) {
        VyrSAX::SAXReader reader;
        reader.Read(path, &root);
      },
      path, target, report);
}

// ---------------------------------------------------------------- writing

namespace {
// The library's default deflate level.
constexpr int kDefaultCompression = -1;
// "QZ" instead of "PK" record signatures.
constexpr bool kAlternativeSignatures = true;
}  // namespace

bool SaveParameterFile(const std::wstring& path, const VyrVorpexParameters& set, bool forceConversion) {
  VyrSAX::SAXWriter writer;  // no database context
  // Checks that an existing target may be written, then opens the container.
  if (!writer.OpenWithLevel(path, kParameterFileEncryptionLevel, kDefaultCompression,
                            kAlternativeSignatures))
    return false;
  VyrVorpexParametersOutputFile output(set, writer, forceConversion);
  if (!output.WriteParameters()) return false;
  return writer.FinishSimpleSave();
}

VyrVorpexParametersOutputFile::VyrVorpexParametersOutputFile(const VyrVorpexParameters& source,
                                                             VyrSAX::ISAXWriter& writer,
                                                             bool forceConversion)
    : m_Source(source), m_Writer(writer), m_ForceConversion(forceConversion) {}

VyrVorpexParametersOutputFile::~VyrVorpexParametersOutputFile() = default;

bool VyrVorpexParametersOutputFile::WriteParameters() {
  using VyrSAX::SAXElementScope;
  bool ok = true;
  SAXElementScope document(&m_Writer, kDocumentElement);
  {
    SAXElementScope version(&m_Writer, kVersionSection);
    SAXElementScope leaf(&m_Writer, kVersionElement);
    ok &= WriteSAXValue(m_Writer, CurrentParameterFileVersion);
  }

  // The open sections below the document element, outermost first.
  std::vector<std::wstring_view> openNames;
  std::vector<std::unique_ptr<SAXElementScope>> openScopes;
  const auto closeInnermost = [&] {
    std::wstring path;
    for (std::wstring_view part : openNames) path = Joined(path, part);
    for (const EmptySection& empty : kEmptySections)
      if (empty.Parent == path) {
        SAXElementScope written(&m_Writer, std::wstring(empty.Name));
      }
    openScopes.pop_back();
    openNames.pop_back();
  };

  for (const ParameterDescriptor& d : ParameterTable()) {
    const std::vector<std::wstring_view> parts = Split(d.Section);
    size_t common = 0;
    while (common < openNames.size() && common < parts.size() && openNames[common] == parts[common])
      ++common;
    while (openNames.size() > common) closeInnermost();
    for (size_t i = common; i < parts.size(); ++i) {
      openScopes.push_back(std::make_unique<SAXElementScope>(&m_Writer, std::wstring(parts[i])));
      openNames.push_back(parts[i]);
    }

    VisitRecord(
        d,
        [&](const auto& r) {
          std::wstring text;
          if constexpr (std::is_same_v<decltype(r.Value), int32_t>) {
            if (d.Type == ParameterType::Enum) {
              const std::wstring_view* name = EnumName(d, r.Value);
              if (name == nullptr) return;  // no text for a value outside the names
              text = *name;
            } else {
              text = ValueText(r.Value);
            }
          } else {
            text = ValueText(r.Value);
          }
          SAXElementScope leaf(&m_Writer, std::wstring(d.Name));
          if (m_ForceConversion && r.ForceConversion)
            ok &= m_Writer.WriteAttribute(kForceConversion, L"true ");
          ok &= WriteSAXValue(m_Writer, text);
        },
        m_Source);
  }
  while (!openNames.empty()) closeInnermost();
  return ok;
}

}  // namespace Vorpex
