/*
 * Turns stored metric numbers into the texts of the editors and back. Most quantities go through
 * Shown and Stored, which multiply and divide by one factor, so the two directions cannot drift
 * apart; lengths run the other way round and have their own code. Formatting and parsing ask for
 * the system locale on each call, and no state is kept.
 */
#include "gui/common/NumberText.h"

#include <QCoreApplication>
#include <QLocale>

namespace VorpexGUI {

namespace {

// Shown imperial value = stored metric value * factor.
constexpr double kMmPerInch = 25.4;
// 100 N/m gives 0.571 lbf/inch.
constexpr double kLbfPerInchPerNPerM = 0.00571014715474;
constexpr double kLbPerFt3PerKgPerDm3 = 62.42791465050164;
constexpr double kPsiPerMPa = 145.03773773039597;
// 100 kPa gives about 14.5 psi.
constexpr double kPsiPerKPa = kPsiPerMPa / 1000;

QLocale NumberLocale() {
  QLocale locale = QLocale::system();
  // Adds to the locale's own options instead of replacing them; 1234 comes out without a
  // separator.
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale;
}

// Rounding to four digits comes after the factor, so it applies to the number the user sees.
QString Shown(double value, bool metric, double imperialFactor) {
  return FormatNumberShort(metric ? value : value * imperialFactor);
}

// Undoes the factor but not the rounding: 1.2345 MPa is shown as "179" psi and reads back as about
// 1.2342.
double Stored(const QString& text, bool metric, double imperialFactor) {
  const double shown = ParseNumber(text);
  return metric ? shown : shown / imperialFactor;
}

QString Translated(const char* label) { return QCoreApplication::translate("UnitLabel", label); }

}  // namespace

QString FormatNumber(double value) { return NumberLocale().toString(value, 'g', 6); }

// 123456.789 becomes 1.235e+05 here but 123457 in FormatNumber.
QString FormatNumberShort(double value) { return NumberLocale().toString(value, 'g', 4); }

double ParseNumber(const QString& text) {
  bool ok = false;
  // Uses the plain system locale, not NumberLocale, so typed group separators are still
  // understood.
  const double value = QLocale::system().toDouble(text, &ok);
  return ok ? value : 0.0;
}

QString LineLoadToText(double value, bool metric) { return Shown(value, metric, kLbfPerInchPerNPerM); }
QString DensityToText(double value, bool metric) { return Shown(value, metric, kLbPerFt3PerKgPerDm3); }
QString MPaToText(double value, bool metric) { return Shown(value, metric, kPsiPerMPa); }
QString KPaToText(double value, bool metric) { return Shown(value, metric, kPsiPerKPa); }
// A count per length grows with the longer unit: 10 units/mm are 254 units/inch.
QString ResolutionToText(double value, bool metric) { return Shown(value, metric, kMmPerInch); }

// Lengths divide by 25.4 on the way out and multiply on the way in (not a
// reciprocal factor, so "1" inch is exactly 25.4 mm).
QString LengthToText(double value, bool metric) {
  // 50.8 mm is shown as "2".
  return FormatNumberShort(metric ? value : value / kMmPerInch);
}
double TextToLength(const QString& text, bool metric) {
  const double shown = ParseNumber(text);
  return metric ? shown : shown * kMmPerInch;
}
double TextToLineLoad(const QString& text, bool metric) { return Stored(text, metric, kLbfPerInchPerNPerM); }
double TextToDensity(const QString& text, bool metric) { return Stored(text, metric, kLbPerFt3PerKgPerDm3); }
double TextToMPa(const QString& text, bool metric) { return Stored(text, metric, kPsiPerMPa); }
double TextToKPa(const QString& text, bool metric) { return Stored(text, metric, kPsiPerKPa); }
double TextToResolution(const QString& text, bool metric) {
  const double shown = ParseNumber(text);
  // Divides where TextToLength multiplies: "254" units/inch gives 10.
  return metric ? shown : shown / kMmPerInch;
}

QString LengthUnitLabel(bool metric) { return metric ? Translated("mm") : Translated("inch"); }
QString LineLoadUnitLabel(bool metric) { return metric ? Translated("N/m") : Translated("lbf/inch"); }
QString DensityUnitLabel(bool metric) {
  return metric ? QStringLiteral("kg/dm\u00B3") : QStringLiteral("lb/ft\u00B3");
}
QString MPaUnitLabel(bool metric) { return metric ? QStringLiteral("MPa") : QStringLiteral("psi"); }
// Same imperial label as for MPa, but a factor a thousand times smaller, so label and converter
// must be chosen as a pair.
QString KPaUnitLabel(bool metric) { return metric ? QStringLiteral("kPa") : QStringLiteral("psi"); }
QString ResolutionUnitLabel(bool metric) {
  return metric ? QStringLiteral("units/mm") : QStringLiteral("units/inch");
}

}  // namespace VorpexGUI
