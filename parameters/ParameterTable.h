#pragma once

#include "parameters/Parameters.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Vorpex {

// Storage kind of a record. Enum records store int32_t and name their values.
enum class ParameterType : uint8_t { Double, Float, Int32, UInt16, Bool, Enum };

// One record of VyrVorpexParameters: where it lives, its file names, its table
// values and its type. The table is the only list of the records; defaults,
// limits, copying, comparison and the finite-value check walk it.
struct ParameterDescriptor {
  ParameterGroup Group;
  // Parent elements below "VorpexParameterFile" in the parameter file, separated
  // by '/', e.g. L"Machine/BuildEnvelope/RectangularBuildEnvelope".
  std::wstring_view Section;
  std::wstring_view Name;  // element name, also the member name
  ParameterType Type;
  // Table values as doubles; every one converts exactly to the record's type.
  double Default;
  double Min;
  double Max;
  // The default is the current Value of the record just before this one in the
  // table (EdgeThickness follows EdgeWidth).
  bool DefaultIsPreviousValue;
  // The defaults pass locks the record when its mask shares a bit with this one.
  TechnologyMask LockMask;
  bool Compared;          // part of VyrVorpexParameters::Equals
  std::wstring_view Unit;  // as the parameter table states it; empty for enumerations and bools
  // Names of the values 0, 1, ... of an Enum record (the parameter file's texts).
  std::span<const std::wstring_view> EnumNames;
  // The record inside its group object (the MxxxParameters of Group).
  void* (*Locate)(void* group);

  // Last element of Section: the record's parent element in the file.
  std::wstring_view Parent() const { return Section.substr(Section.rfind(L'/') + 1); }
  // True when the record sits inside (or is) the given file section.
  bool IsUnder(std::wstring_view section) const {
    return Section.substr(0, section.size()) == section &&
           (Section.size() == section.size() || Section[section.size()] == L'/');
  }
};

// File section of PlatformShape and the two envelopes: the records that
// MMachineParameters::BuildEnvelopeEquals compares.
inline constexpr std::wstring_view kBuildEnvelopeSection = L"Machine/BuildEnvelope";

// The 64 records, group by group in member order; within a group in the
// parameter file's element order. Built once, on first use.
std::span<const ParameterDescriptor> ParameterTable();

// The record whose parent element and element name in the file are these, or
// null. (Parent and name together are unique; a name alone is not: MinZ.)
const ParameterDescriptor* FindParameter(std::wstring_view parent, std::wstring_view name);
// The record with this whole file section and element name, or null.
const ParameterDescriptor* FindParameterInSection(std::wstring_view section, std::wstring_view name);
// True when some record sits inside this file section (e.g. L"Machine/BuildEnvelope").
bool IsParameterSection(std::wstring_view section);

// Address of one group of a set.
void* GroupAddress(VyrVorpexParameters& set, ParameterGroup group);
const void* GroupAddress(const VyrVorpexParameters& set, ParameterGroup group);

namespace detail {
template <class T>
MParameter<T>& RecordIn(const ParameterDescriptor& d, void* group) {
  return *static_cast<MParameter<T>*>(d.Locate(group));
}
template <class T>
const MParameter<T>& RecordIn(const ParameterDescriptor& d, const void* group) {
  return *static_cast<const MParameter<T>*>(d.Locate(const_cast<void*>(group)));
}
}  // namespace detail

// Calls f with the typed record (MParameter<T>&, const when the group is const)
// of descriptor d in each of the given group objects; f must accept every T.
template <class F, class... Groups>
decltype(auto) VisitRecordIn(const ParameterDescriptor& d, F&& f, Groups*... groups) {
  switch (d.Type) {
    case ParameterType::Double: return f(detail::RecordIn<double>(d, groups)...);
    case ParameterType::Float: return f(detail::RecordIn<float>(d, groups)...);
    case ParameterType::UInt16: return f(detail::RecordIn<uint16_t>(d, groups)...);
    case ParameterType::Bool: return f(detail::RecordIn<bool>(d, groups)...);
    case ParameterType::Int32:
    case ParameterType::Enum: break;
  }
  return f(detail::RecordIn<int32_t>(d, groups)...);
}

// The same over whole sets.
template <class F, class... Sets>
decltype(auto) VisitRecord(const ParameterDescriptor& d, F&& f, Sets&... sets) {
  return VisitRecordIn(d, std::forward<F>(f), GroupAddress(sets, d.Group)...);
}

// True when the record's Value is the same in both group objects (or sets):
// compared with ==, so a NaN is never equal and 0 equals -0. Equals and
// BuildEnvelopeEquals are made of this; the job's comparison of part sets uses it
// over the records it compares.
inline bool ValueEqualIn(const ParameterDescriptor& d, const void* a, const void* b) {
  return VisitRecordIn(
      d, [](auto& x, auto& y) { return x.Value == y.Value; }, a, b);
}
inline bool ValueEqual(const ParameterDescriptor& d, const VyrVorpexParameters& a,
                       const VyrVorpexParameters& b) {
  return ValueEqualIn(d, GroupAddress(a, d.Group), GroupAddress(b, d.Group));
}

}  // namespace Vorpex
