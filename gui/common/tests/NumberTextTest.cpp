/*
 * Runs tables of numbers and texts through the number formatters, the unit conversions in both
 * directions and the unit labels. Stored values are metric, and the bool that the conversions and
 * labels take is true for metric and false for imperial. Number texts are written in the tables
 * with '.' and pass through Localised, so the same rows serve each locale. The fixture sets up the
 * application and decides whether the locale fits before a test body runs.
 */
#include "gui/common/NumberText.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/common/tests/support/GuiTestApplication.h"

// Run once in the ambient locale (which must have '.' as decimal point) and,
// by extra CTest entries, under LC_ALL=de_DE.UTF-8 and en_US.UTF-8 with
// VORPEX_TEST_DECIMAL_POINT naming the point the texts must then carry.
namespace VorpexGUI {
namespace {

// An unset or empty variable means '.'. Only the first byte is read, as Latin-1, so the variable
// has to name a one-byte character such as ','.
QChar ExpectedDecimalPoint() {
  const char* point = std::getenv("VORPEX_TEST_DECIMAL_POINT");
  return point != nullptr && point[0] != '\0' ? QChar::fromLatin1(point[0]) : QChar('.');
}

// A text of the tables with the environment's decimal point.
QString Localised(const char* text) {
  // Each '.' is replaced, so with ',' as the point "82.68" becomes "82,68", while "2100" and
  // "1e-05" stay as they are.
  QString localised = QString::fromUtf8(text);
  localised.replace(QLatin1Char('.'), ExpectedDecimalPoint());
  return localised;
}

class NumberText : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::TestApplication();
    // The skip covers only runs without the variable. Where it is set, a locale with another point
    // is not skipped but fails the rows that have a decimal point.
    if (std::getenv("VORPEX_TEST_DECIMAL_POINT") == nullptr && QLocale::system().decimalPoint() != '.')
      GTEST_SKIP() << "the system locale's decimal point is not '.'; run under LC_ALL=C";
  }
};

TEST_F(NumberText, FormatsWithSignificantDigits) {
  struct Row {
    double value;
    const char* six;   // FormatNumber
    const char* four;  // FormatNumberShort
  };
  // The exponent form starts below 1e-4 or once the exponent reaches the digit count: 214748.3647
  // has exponent 5, so six digits give 214748 but four give 2.147e+05. Trailing zeros are dropped,
  // which makes 99999.95 at four digits 1e+05 and not 1.000e+05.
  const Row rows[] = {
      {2100, "2100", "2100"},
      {214748.3647, "214748", "2.147e+05"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "1e-05"},
      {0.125, "0.125", "0.125"},
      {1234567, "1.23457e+06", "1.235e+06"},
      {1000000, "1e+06", "1e+06"},
      {-2.5, "-2.5", "-2.5"},
      {0.1 + 0.2, "0.3", "0.3"},
      {0, "0", "0"},
      {99999.95, "99999.9", "1e+05"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatNumber(row.value), Localised(row.six)) << row.value;
    EXPECT_EQ(FormatNumberShort(row.value), Localised(row.four)) << row.value;
  }
}

TEST_F(NumberText, ValuesToShownTexts) {
  using ToText = std::function<QString(double, bool)>;
  struct Row {
    const char* quantity;
    ToText toText;
    double stored;
    const char* metric;
    const char* imperial;
  };
  // Texts have four significant digits in both unit systems: 2100 / 25.4 = 82.677 shows as 82.68.
  // Resolution is a count per length, so it is multiplied instead: 200 * 25.4 = 5080.
  const std::vector<Row> rows = {
      {"length", LengthToText, 2100, "2100", "82.68"},
      {"length", LengthToText, 0.125, "0.125", "0.004921"},
      {"length", LengthToText, 214748.3647, "2.147e+05", "8455"},
      {"line load", LineLoadToText, 5, "5", "0.02855"},
      {"density", DensityToText, 1, "1", "62.43"},
      {"stress", MPaToText, 1, "1", "145"},
      {"pressure", KPaToText, 10, "10", "1.45"},
      {"resolution", ResolutionToText, 200, "200", "5080"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.toText(row.stored, true), Localised(row.metric)) << row.quantity << " " << row.stored;
    EXPECT_EQ(row.toText(row.stored, false), Localised(row.imperial)) << row.quantity << " " << row.stored;
  }
}

// Expected stored values from the usual unit relations (1 inch = 25.4 mm,
// 1 lbf/inch = 175.1268 N/m, 1 psi = 6.894757 kPa), to the tolerance of those
// figures. Densities use the factor 62.42791465050164 lb/ft³ per kg/dm³, not
// the textbook 62.42796, which gives 0.0160184752 where the textbook gives
// 0.0160184634.
TEST_F(NumberText, TextsToStoredValues) {
  using ToValue = std::function<double(const QString&, bool)>;
  struct Row {
    const char* quantity;
    ToValue toValue;
    const char* text;
    bool metric;
    double stored;
    // An absolute difference; 0 demands the exact double.
    double tolerance;
  };
  // A shown text does not always lead back to the stored value: 10 kPa shows as 1.45 psi, and 1.45
  // * 6.894757 gives 9.997398, not 10. The last row reads back the exponent form that the
  // formatter makes of 0.00001.
  const std::vector<Row> rows = {
      {"length", TextToLength, "1", false, 25.4, 0},
      {"length", TextToLength, "1", true, 1, 0},
      {"length", TextToLength, "0.5", false, 12.7, 0},
      {"line load", TextToLineLoad, "1", false, 175.1268, 1e-4},
      {"density", TextToDensity, "1", false, 0.0160184752, 1e-10},
      {"stress", TextToMPa, "1", false, 0.006894757, 1e-9},
      {"pressure", TextToKPa, "1", false, 6.894757, 1e-6},
      {"pressure", TextToKPa, "1.45", false, 9.997398, 1e-6},
      {"resolution", TextToResolution, "5080", false, 200, 1e-12},
      {"stress", TextToMPa, "1.5", true, 1.5, 0},
      {"length", TextToLength, "1e-05", true, 0.00001, 0},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(row.toValue(Localised(row.text), row.metric), row.stored, row.tolerance)
        << row.quantity << " \"" << row.text << "\" " << (row.metric ? "metric" : "imperial");
  }
}

TEST_F(NumberText, TextsThatAreNoNumberGiveZero) {
  const std::function<double(const QString&, bool)> parsers[] = {TextToLength, TextToLineLoad, TextToDensity,
                                                                  TextToMPa,    TextToKPa,      TextToResolution};
  // "1.2.3x" must not be read as far as it makes sense and give 1.2. These texts are passed
  // without Localised, since they have to fail with either decimal point.
  for (const char* text : {"abc", "", "1.2.3x"}) {
    for (const auto& parse : parsers) {
      EXPECT_EQ(parse(QString::fromUtf8(text), true), 0.0) << text;
      EXPECT_EQ(parse(QString::fromUtf8(text), false), 0.0) << text;
    }
    EXPECT_EQ(ParseNumber(QString::fromUtf8(text)), 0.0) << text;
  }
}

TEST_F(NumberText, UnitLabels) {
  using Label = std::function<QString(bool)>;
  struct Row {
    Label label;
    const char* metric;
    const char* imperial;
  };
  const std::vector<Row> rows = {
      {LengthUnitLabel, "mm", "inch"},           {LineLoadUnitLabel, "N/m", "lbf/inch"},
      {DensityUnitLabel, "kg/dm³", "lb/ft³"}, {MPaUnitLabel, "MPa", "psi"},
      {KPaUnitLabel, "kPa", "psi"},              {ResolutionUnitLabel, "units/mm", "units/inch"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.label(true), QString::fromUtf8(row.metric));
    EXPECT_EQ(row.label(false), QString::fromUtf8(row.imperial));
  }
  // The comparison by code point does not depend on how this source's own "³" was encoded, which
  // the table rows above do.
  EXPECT_EQ(DensityUnitLabel(true).back().unicode(), 0x00B3);
}

}  // namespace
}  // namespace VorpexGUI
