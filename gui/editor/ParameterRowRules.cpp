/*
 * Turns the number held in a parameter record into the text of an editor row, and typed text back
 * into the record. BindRecord ties a row to one record through closures: a shown value runs
 * through ValueOf and RecordText, an entry through ParseEntry and then StoreEntry, which applies
 * the limits. Nothing is cached here; the record is the only state. RecordText and ParseEntry
 * mirror each other kind by kind, so a change of unit or scale in one needs the same change in the
 * other.
 */
#include "gui/editor/ParameterRowRules.h"

#include <QCoreApplication>
#include <cmath>
#include <limits>
#include <utility>

#include "gui/common/NumberText.h"
#include "parameters/ParameterTable.h"

namespace VorpexGUI {

namespace {

// The stored value of an automatic-or-integer record that lets the generator choose.
constexpr double kAutomatic = std::numeric_limits<int32_t>::max();

// Calls `f` with the record in its own value type, so one generic lambda serves floating-point and
// integer records alike. The group is fetched anew for each visit; an empty Group function would
// throw std::bad_function_call.
template <class F>
decltype(auto) Visit(const RecordRef& record, F&& f) {
  return Vorpex::VisitRecordIn(*record.Descriptor, std::forward<F>(f), record.Group());
}

// A double holds every int32 exactly, so the comparison with kAutomatic in RecordText is exact.
double ValueOf(const RecordRef& record) {
  return Visit(record, [](const auto& r) { return static_cast<double>(r.Value); });
}

}  // namespace

QString UnitLabel(ValueKind kind, bool metric) {
  switch (kind) {
    case ValueKind::Length:
      return LengthUnitLabel(metric);
    case ValueKind::LineLoad:
      return LineLoadUnitLabel(metric);
    case ValueKind::Pressure:
      return KPaUnitLabel(metric);
    case ValueKind::Density:
      return DensityUnitLabel(metric);
    case ValueKind::Stress:
      return MPaUnitLabel(metric);
    case ValueKind::Resolution:
      return ResolutionUnitLabel(metric);
    case ValueKind::Percent:
      return QCoreApplication::translate("EditorParamsCreators", "%");
    default:
      break;
  }
  return QString();
}

QString RecordText(const RecordRef& record, ValueKind kind, bool metric) {
  const double value = ValueOf(record);
  switch (kind) {
    case ValueKind::Length:
      return LengthToText(value, metric);
    case ValueKind::LineLoad:
      return LineLoadToText(value, metric);
    case ValueKind::Pressure:
      return KPaToText(value, metric);
    case ValueKind::Density:
      return DensityToText(value, metric);
    case ValueKind::Stress:
      return MPaToText(value, metric);
    case ValueKind::Resolution:
      return ResolutionToText(value, metric);
    case ValueKind::Percent:
      // A stored 0.15 shows as 15, and ParseEntry divides by 100 to get back to 0.15.
      return FormatNumber(value * 100);
    case ValueKind::Number:
    case ValueKind::Integer:
      return FormatNumber(value);
    case ValueKind::AutoOrInteger:
      return FormatNumber(value == kAutomatic ? -1.0 : value);
    case ValueKind::Choice:
      return QString::number(static_cast<int64_t>(value));
    case ValueKind::Boolean:
      break;
  }
  // Only Boolean gets here among the listed kinds; any value other than zero counts as true.
  return value != 0 ? QStringLiteral("true") : QStringLiteral("false");
}

double ParseEntry(const QString& text, ValueKind kind, bool metric) {
  switch (kind) {
    case ValueKind::Length:
      return TextToLength(text, metric);
    case ValueKind::LineLoad:
      return TextToLineLoad(text, metric);
    case ValueKind::Pressure:
      return TextToKPa(text, metric);
    case ValueKind::Density:
      return TextToDensity(text, metric);
    case ValueKind::Stress:
      return TextToMPa(text, metric);
    case ValueKind::Resolution:
      return std::max(TextToResolution(text, metric), 0.0);
    case ValueKind::Percent:
      return ParseNumber(text) / 100;
    case ValueKind::Number:
      return ParseNumber(text);
    case ValueKind::Integer:
      // 2.9 becomes 2 and -2.9 becomes -2.
      return std::trunc(ParseNumber(text));
    case ValueKind::AutoOrInteger: {
      const double entry = ParseNumber(text);
      // The sign is tested before truncation: -0.5 means automatic, while truncating first would
      // have made it 0.
      return entry < 0 ? kAutomatic : std::trunc(entry);
    }
    case ValueKind::Choice:
      // A text that is no decimal integer gives 0, the first choice.
      return text.toInt(nullptr, 10);
    case ValueKind::Boolean:
      break;
  }
  // Only the lower-case spelling counts here, while StoreForceConversion also takes "True" and
  // "TRUE".
  return text == QLatin1String("true") ? 1.0 : 0.0;
}

void StoreEntry(const RecordRef& record, double entry) {
  // Limits first, in double: converting a number outside the target type's
  // range (1e10 into int32, 70000 into uint16) is undefined.
  if (!std::isfinite(entry)) entry = 0;
  Visit(record, [entry](auto& r) {
    using T = decltype(r.Value);
    r.IsSet = 1;
    if (r.Locked) return;
    // The limits are widened to double so that the comparison happens before any narrowing. With
    // limits 0 and 100, an entry of 150 stores 100, and 12.7 stores 12 in an integer record.
    const double min = static_cast<double>(r.Min);
    const double max = static_cast<double>(r.Max);
    r.Value = static_cast<T>(entry < min ? min : (entry > max ? max : entry));
  });
}

void StoreRecordText(const RecordRef& record, ValueKind kind, bool metric, const QString& text) {
  StoreEntry(record, ParseEntry(text, kind, metric));
}

// The default is copied in the record's own type and not by way of text, so display rounding can't
// alter it.
void ResetRecord(const RecordRef& record) {
  Visit(record, [](auto& r) {
    r.IsSet = 1;
    if (!r.Locked) r.Value = r.Default;
  });
}

bool RecordIsReset(const RecordRef& record) {
  // Numbers are compared, not texts: a value that merely rounds to the same text as the default
  // still counts as changed.
  return Visit(record, [](const auto& r) { return r.Locked != 0 || r.Value == r.Default; });
}

QString ForceConversionText(const RecordRef& record) {
  const bool marked = Visit(record, [](const auto& r) { return r.ForceConversion != 0; });
  return marked ? QStringLiteral("true") : QStringLiteral("false");
}

void StoreForceConversion(const RecordRef& record, const QString& text) {
  const bool marked = text == QLatin1String("true") || text == QLatin1String("True") || text == QLatin1String("TRUE");
  Visit(record, [marked](auto& r) { r.ForceConversion = marked ? 1 : 0; });
}

// Each closure holds its own copies of `record` and `metric`, so the arguments may go away, but
// the descriptor that `record` points to must outlive the row. ParamRowViewModel calls the getter
// in its constructor, so Group and `metric` must work by then.
void BindRecord(ParamRowDescriptor& row, const RecordRef& record, ValueKind kind, std::function<bool()> metric) {
  row.ValueGetter = [record, kind, metric] { return RecordText(record, kind, metric()); };
  row.ValueSetter = [record, kind, metric](const QString& text) { StoreRecordText(record, kind, metric(), text); };
  row.ValueResetter = [record] { ResetRecord(record); };
  row.ValueIsReset = [record] { return RecordIsReset(record); };
  row.ForceConversionGetter = [record] { return ForceConversionText(record); };
  row.ForceConversionSetter = [record](const QString& text) { StoreForceConversion(record, text); };
}

}  // namespace VorpexGUI
