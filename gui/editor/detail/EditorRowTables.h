#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "gui/editor/ParameterRowRules.h"

// The rows of the parameter editor's eight tabs as data; EditorParamsCreators
// turns each table into rows. Texts are the untranslated source texts (UTF-8).
namespace VorpexGUI::detail {

enum class RowRole : uint8_t {
  Parameter,  // an ordinary row of the tab, indent 0
  Grouping,   // a heading without a record; the Child rows after it are its sub-rows
  Child,      // a row under the last Grouping row, indent 1
  Chooser,    // a combo row over its record's range [Min, Max] that shows the Chosen rows after it
  Chosen,     // a row shown while the last Chooser's value is ShownFor
};

struct RowSpec {
  RowRole Role = RowRole::Parameter;
  const char* Label = "";
  const char* Title = nullptr;  // tooltip title; null: the label
  // The record, by its parent element and element name in the parameter
  // file; empty for a Grouping row.
  std::wstring_view Parent = {};
  std::wstring_view Name = {};
  ValueKind Kind = ValueKind::Length;
  const char* Units = "";  // unit text of the kinds without a unit label of their own
  const char* Help = "";
  const char* Tip = "";
  const char* Image = "";  // file name of the tooltip picture
  // Chosen rows: only while the Chooser shows a single item.
  bool Underline = false;
  // False: the row is made also when its record is Locked.
  bool LockGated = true;
  int32_t ShownFor = -1;  // Chosen rows: the Chooser's value
  // Combo items: the names of the values 0, 1, ... (a Chooser lists those of its range).
  std::span<const char* const> Items = {};
};

std::span<const RowSpec> MachineRows();
std::span<const RowSpec> MaterialRows();
std::span<const RowSpec> PointDistributionRows();
std::span<const RowSpec> TopConnectionRows();
std::span<const RowSpec> BottomConnectionRows();
std::span<const RowSpec> GussetPreferencesRows();
std::span<const RowSpec> GridRows();
std::span<const RowSpec> SlicingRows();

// The eight tables in tab order.
std::span<const std::span<const RowSpec>> AllTabRows();

}  // namespace VorpexGUI::detail
