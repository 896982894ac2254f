#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "gui/editor/RowViewModels.h"

namespace Vorpex {
struct ParameterDescriptor;
}

// The rules every parameter row follows when it shows and stores the value
// of its MParameter record. Stored values are metric (Parameters.h); with
// `metric` false the quantities are shown and entered in imperial units
// (NumberText.h).
namespace VorpexGUI {

// How a row shows its record's value and reads the user's text.
enum class ValueKind : uint8_t {
  Length,         // mm / inch
  LineLoad,       // N/m / lbf/inch
  Pressure,       // kPa / psi
  Density,        // kg/dm³ / lb/ft³
  Stress,         // MPa / psi
  Resolution,     // units/mm / units/inch; a negative entry counts as 0
  Percent,        // a ratio shown times 100, "%" in both systems
  Number,         // 6 significant digits, no conversion (degrees, factors)
  Integer,        // 6 significant digits ("1e+06"); an entry is truncated toward zero
  AutoOrInteger,  // as Integer; 2147483647 (automatic) shows "-1", a negative entry stores 2147483647
  Choice,         // the decimal enumeration value, which is the combo index
  Boolean,        // "true" or "false"
};

// The record a row edits: its descriptor, and the group object that holds
// it, looked up at every call (the descriptor's Locate finds the record in it).
struct RecordRef {
  const Vorpex::ParameterDescriptor* Descriptor = nullptr;
  std::function<void*()> Group;
};

// The unit label of a quantity ("%" for Percent); empty for the kinds whose
// unit text is the row's own.
QString UnitLabel(ValueKind kind, bool metric);

// The value text of the record.
QString RecordText(const RecordRef& record, ValueKind kind, bool metric);

// The number a text stands for, in stored units, before the record's limits:
// 0 for a text that is no number.
double ParseEntry(const QString& text, ValueKind kind, bool metric);

// Stores an entry: IsSet becomes 1, also when the record is Locked; unless
// Locked, Value becomes `entry` limited to [Min, Max]. A NaN or infinite
// entry counts as 0. The limits are applied to the double before it is
// converted to the record's type (an int32 or uint16 record takes the
// truncated number).
void StoreEntry(const RecordRef& record, double entry);

// ParseEntry, then StoreEntry.
void StoreRecordText(const RecordRef& record, ValueKind kind, bool metric, const QString& text);

// What a row's reset stores: IsSet becomes 1; unless Locked, Value becomes
// the record's Default exactly.
void ResetRecord(const RecordRef& record);
// True when ResetRecord would leave Value as it is: the record is Locked or
// holds its Default exactly.
bool RecordIsReset(const RecordRef& record);

// "true" or "false" from the ForceConversion byte.
QString ForceConversionText(const RecordRef& record);
// ForceConversion becomes 1 exactly for "true", "True" or "TRUE", else 0.
void StoreForceConversion(const RecordRef& record, const QString& text);

// Binds a descriptor's value getter, setter, resetter and reset test and its
// force-conversion getter and setter to a record. `metric` is asked at every
// call.
void BindRecord(ParamRowDescriptor& row, const RecordRef& record, ValueKind kind, std::function<bool()> metric);

}  // namespace VorpexGUI
