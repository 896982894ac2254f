#pragma once

#include <QString>

// Number texts of the editors' rows, and the unit conversion between the
// stored (always metric) values and the shown ones. The shown texts follow
// the system locale's decimal point and never carry group separators; the
// parsers accept the locale's decimal point and group separators.
//
// Stored units: lengths mm, line loads N/m, densities kg/dm³, stresses MPa,
// pressures kPa, resolutions units per mm. With `metric` false the texts and
// labels are imperial (inch, lbf/inch, lb/ft³, psi, psi, units per inch);
// only the text is converted, never the stored value. No function fails.
namespace VorpexGUI {

// General format ('g') with at most 6 (FormatNumber) or 4 (FormatNumberShort)
// significant digits: trailing zeros dropped, the exponent form ("1e-05",
// "2.147e+05") where 'g' chooses it.
QString FormatNumber(double value);
QString FormatNumberShort(double value);

// A text of the system locale as a number; 0 for a text that is no number.
// No factor is applied: for values without a unit conversion.
double ParseNumber(const QString& text);

// Stored value -> FormatNumberShort of the shown value.
QString LengthToText(double value, bool metric);
QString LineLoadToText(double value, bool metric);
QString DensityToText(double value, bool metric);
QString MPaToText(double value, bool metric);
QString KPaToText(double value, bool metric);
QString ResolutionToText(double value, bool metric);

// Shown text -> stored value (ParseNumber, then the factor in imperial mode).
double TextToLength(const QString& text, bool metric);
double TextToLineLoad(const QString& text, bool metric);
double TextToDensity(const QString& text, bool metric);
double TextToMPa(const QString& text, bool metric);
double TextToKPa(const QString& text, bool metric);
double TextToResolution(const QString& text, bool metric);

// Unit labels: "mm"/"inch", "N/m"/"lbf/inch", "kg/dm³"/"lb/ft³", "MPa"/"psi",
// "kPa"/"psi", "units/mm"/"units/inch".
QString LengthUnitLabel(bool metric);
QString LineLoadUnitLabel(bool metric);
QString DensityUnitLabel(bool metric);
QString MPaUnitLabel(bool metric);
QString KPaUnitLabel(bool metric);
QString ResolutionUnitLabel(bool metric);

}  // namespace VorpexGUI
