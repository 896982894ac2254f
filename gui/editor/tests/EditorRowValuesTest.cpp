// What the rows of the editor's tabs show and store, in metric and imperial
// units, and which rows the combo boxes show. Run once in the ambient locale
// (decimal point '.') and by an extra CTest entry under LC_ALL=de_DE.UTF-8,
// where every decimal point of the texts below is a comma.

#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "gui/editor/RowViewModels.h"
#include "gui/editor/tests/support/EditorTestSupport.h"

namespace VorpexGUI {
namespace {

using testing::EditorTabsFixture;
using testing::Localised;
using P = Vorpex::VyrVorpexParameters;

// The stored value that the Maximum Offset Around Part row shows as -1. It is also where a too
// large integer entry such as "1e10" ends up. A double holds it exactly, so the tables can compare
// it without tolerance.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

class EditorRowValues : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a run under the wrong locale reports
  // skipped tests and not misleading text differences.
  void SetUp() override {
    if (testing::LocaleMismatch()) GTEST_SKIP() << "the system locale's decimal point differs; run under LC_ALL=C";
  }
};

// One case runs in the order store, shown, entered, read. The units matter for the texts only:
// shown and entered are in the row's display unit, while the value that read returns is in the
// unit of the record.
struct ValueRow {
  const char* tab;
  const char* label;
  bool metric;
  std::function<void(P&)> store;  // the stored value before; may be empty
  const char* shown;              // the row's text before the entry; null: not checked
  const char* entered;            // null: nothing entered
  // Returns a double whatever the record's type is; a bool arrives as 0 or 1 and an integer
  // without loss.
  std::function<double(const P&)> read;
  double expected;  // the stored value after the entry
  // Zero asks for exact equality. Conversions whose factor leaves a rounding remainder name a
  // small tolerance instead.
  double tolerance = 0;
};

// Lengths convert by 25.4, so an entry of 1 inch stores 25.4. Strain is shown in percent: a stored
// 0.02 reads "2", and "0.5" stores 0.005. Imperial lengths show four significant digits (3 mm
// reads "0.1181"), while the angle shows six (33.33333333 reads "33.3333"). Rows without an entry
// check that showing a rounded text leaves the stored value alone: "82.68" still stands for
// exactly 2100.
TEST_F(EditorRowValues, ShownAndStoredValues) {
  // Integer entries drop their fraction and then keep to the record's range: "2.9" stores 2,
  // "-2.9" stores 0 and "70000" stores 65535. Sli Resolution converts the other way round from a
  // length: 200 reads "5080", and "5079" gives 199.96, stored as 199. Only the lower case "true"
  // switches a flag on, so "True" stores 0 even over a stored true. Cli Unit Size is compared with
  // 0.254f because the double 0.254 is a different number.
  const ValueRow rows[] = {
      {"Machine", "Accuracy", false, nullptr, "0.007874", "1",
       [](const P& p) { return p.Machine.LaserBeamDiameter.Value; }, 25.4},
      {"Machine", "Horizontal Top Load", false, nullptr, "0.02855", "1",
       [](const P& p) { return p.Machine.MaxRecoaterLoadDistribution.Value; }, 175.12683524625083, 1e-9},
      {"Machine", "Maximum Suction Pressure", false, nullptr, "1.45", "2.9",
       [](const P& p) { return p.Machine.MaxSuctionPressure.Value; }, 19.9948, 1e-4},
      {"Machine", "Build Envelope Maximum X", false, nullptr, "82.68", nullptr,
       [](const P& p) { return p.Machine.RectangularBuildEnvelope.MaxX.Value; }, 2100},
      {"Material", "Liquid Phase Density", false, [](P& p) { p.Material.Resin.DensityLiquidPhase.Value = 1; }, "62.43",
       "124.86", [](const P& p) { return p.Material.Resin.DensityLiquidPhase.Value; }, 2.0000668, 1e-7},
      {"Material", "Young's Modulus", true, nullptr, "1200", "2500.5",
       [](const P& p) { return p.Material.Resin.YoungModulusSolidPhaseNonUVFinished.Value; }, 2500.5},
      {"Material", "Maximal Tensile Strain", false, [](P& p) { p.Material.Resin.TensileStrain.Value = 0.02; }, "2",
       "0.5", [](const P& p) { return p.Material.Resin.TensileStrain.Value; }, 0.005, 1e-15},
      {"Point Distribution", "Interior Point Influence Region", false, nullptr, "0.1181", nullptr,
       [](const P& p) { return p.PointDistribution.PointInfluenceRegion.Value; }, 3},
      {"Point Distribution", "XY Offset", false, nullptr, nullptr, "0.1",
       [](const P& p) { return p.PointDistribution.XYOffset.Value; }, 2.54, 1e-12},
      {"Point Distribution", "Minimum Self Support Angle", false,
       [](P& p) { p.PointDistribution.MinimumSelfSupportAngle.Value = 33.33333333; }, "33.3333", "45.5",
       [](const P& p) { return p.PointDistribution.MinimumSelfSupportAngle.Value; }, 45.5},
      {"Bottom Connection", "Penetration Length", false, nullptr, "0.01969", "0.1",
       [](const P& p) { return p.BottomConnection.Penetration.Value; }, 2.54, 1e-12},
      {"Gusset Preferences", "Gusset Preference Factor", false, nullptr, "0", "1.5",
       [](const P& p) { return p.ConnectionType.GussetPreferenceFactor.Value; }, 1.5},
      {"Gusset Preferences", "Maximum Gusset Offset", true,
       [](P& p) { p.ConnectionType.MaxGussetOffsetMultipleOfDiamond.Value = 1000000; }, "1e+06", "2.9",
       [](const P& p) { return p.ConnectionType.MaxGussetOffsetMultipleOfDiamond.Value; }, 2},
      {"Gusset Preferences", "Maximum Gusset Offset", false, nullptr, "0", "-2.9",
       [](const P& p) { return p.ConnectionType.MaxGussetOffsetMultipleOfDiamond.Value; }, 0},
      {"Gusset Preferences", "Maximum Gusset Offset", true, nullptr, nullptr, "1e10",
       [](const P& p) { return p.ConnectionType.MaxGussetOffsetMultipleOfDiamond.Value; }, kInt32Max},
      {"Grid", "Column Height To Width Ratio", true, nullptr, "7", "7.9",
       [](const P& p) { return p.Grid.ColumnHeightToWidthRatio.Value; }, 7},
      {"Grid", "Maximum Offset Around Part", true, nullptr, "-1", "-3",
       [](const P& p) { return p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value; }, kInt32Max},
      {"Grid", "Maximum Offset Around Part", true,
       [](P& p) { p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value = 5; }, "5", "-1",
       [](const P& p) { return p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value; }, kInt32Max},
      {"Grid", "Maximum Offset Around Part", true, nullptr, nullptr, "3.7",
       [](const P& p) { return p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value; }, 3},
      {"Grid", "Maximum Offset Around Part", true, nullptr, nullptr, "0",
       [](const P& p) { return p.Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value; }, 0},
      {"Grid", "Diamond Width", false, {}, "0.315", "1", [](const P& p) { return p.Grid.DiamondWidth.Value; }, 25.4},
      {"Grid", "Rotation Around Z", false, nullptr, "0", "200", [](const P& p) { return p.Grid.RotationAroundZ.Value; },
       180},
      {"Grid", "Minimize Perforations", true, nullptr, "false", "true",
       [](const P& p) { return p.Grid.MinimizePerforations.Value; }, 1},
      {"Grid", "Minimize Perforations", true, [](P& p) { p.Grid.MinimizePerforations.Value = true; }, "true", "True",
       [](const P& p) { return p.Grid.MinimizePerforations.Value; }, 0},
      {"Slicing", "Slice Position", true, {}, "0", "2", [](const P& p) { return p.StlInput.SlicePosition.Value; }, 2},
      {"Slicing", "Sli Resolution", false, [](P& p) { p.SliceOutput.SliResolution.Value = 200; }, "5080", "5080",
       [](const P& p) { return p.SliceOutput.SliResolution.Value; }, 200},
      {"Slicing", "Sli Resolution", false, [](P& p) { p.SliceOutput.SliResolution.Value = 200; }, nullptr, "5079",
       [](const P& p) { return p.SliceOutput.SliResolution.Value; }, 199},
      {"Slicing", "Sli Resolution", true, [](P& p) { p.SliceOutput.SliResolution.Value = 200; }, "200", "-3",
       [](const P& p) { return p.SliceOutput.SliResolution.Value; }, 0},
      {"Slicing", "Sli Resolution", true, nullptr, nullptr, "70000",
       [](const P& p) { return p.SliceOutput.SliResolution.Value; }, 65535},
      {"Slicing", "Sli Resolution", true, nullptr, nullptr, "200.9",
       [](const P& p) { return p.SliceOutput.SliResolution.Value; }, 200},
      {"Slicing", "Cli Unit Size", false, nullptr, "0", "0.01",
       [](const P& p) { return p.SliceOutput.CliUnitSize.Value; }, 0.254f},
      {"Slicing", "Slc Force SUPPORT Type", true, nullptr, "false", "True",
       [](const P& p) { return p.SliceOutput.SlcForceSUPPORTType.Value; }, 0},
  };
  for (const ValueRow& row : rows) {
    SCOPED_TRACE(std::string(row.label) + (row.metric ? " (metric)" : " (imperial)") + ": " +
                 (row.entered ? row.entered : "-"));
    // A new fixture for each case keeps an earlier entry from leaking into the next. The store
    // function runs on the parameter set before the row's text is read.
    EditorTabsFixture fixture(row.metric, false, row.store);
    ParamRowViewModel* view = fixture.Row(row.tab, row.label);
    // A missing row ends the whole test here, because the lines below use the pointer.
    ASSERT_NE(view, nullptr);
    if (row.shown != nullptr) {
      EXPECT_EQ(view->ParamValue(), Localised(row.shown));
    }
    // The entry is localised like the expected text, so under a comma locale "0.5" is typed as
    // "0,5".
    if (row.entered != nullptr) view->SetValue(Localised(row.entered));
    const double stored = row.read(fixture.Set());
    if (row.tolerance == 0) {
      EXPECT_EQ(stored, row.expected);
    } else {
      EXPECT_NEAR(stored, row.expected, row.tolerance);
    }
  }
}

// An entry outside the range is stored as the nearest limit, and the field then shows that limit:
// "0" becomes 0.0001 and "1000" becomes 100.
TEST_F(EditorRowValues, EntriesMarkTheRecordSetAtItsLimits) {
  EditorTabsFixture fixture;
  ParamRowViewModel* accuracy = fixture.Row("Machine", "Accuracy");
  ASSERT_NE(accuracy, nullptr);
  accuracy->SetValue(QStringLiteral("0"));
  EXPECT_EQ(fixture.Set().Machine.LaserBeamDiameter.Value, 0.0001);
  EXPECT_EQ(fixture.Set().Machine.LaserBeamDiameter.IsSet, 1);
  EXPECT_EQ(accuracy->ParamValue(), Localised("0.0001"));
  accuracy->SetValue(QStringLiteral("1000"));
  EXPECT_EQ(fixture.Set().Machine.LaserBeamDiameter.Value, 100);
  EXPECT_EQ(accuracy->ParamValue(), QStringLiteral("100"));
  // Text that is no number does not keep the 100 from before; it ends at the lower limit, just as
  // the entry "0" did.
  accuracy->SetValue(QStringLiteral("letters"));
  EXPECT_EQ(fixture.Set().Machine.LaserBeamDiameter.Value, 0.0001);
}

// The default must come back from the record and not by way of the shown text: 8 mm reads "0.315"
// in inches, and converting that back would give 8.001. The first half resets through the tab, the
// second through the single row.
TEST_F(EditorRowValues, ResetPutsBackTheExactDefaultInImperialUnits) {
  EditorTabsFixture fixture(false);
  ParamRowViewModel* width = fixture.Row("Grid", "Diamond Width");
  ASSERT_NE(width, nullptr);
  width->SetValue(QStringLiteral("1"));
  fixture.Tab("Grid").ResetValue();
  EXPECT_EQ(fixture.Set().Grid.DiamondWidth.Value, 8.0);
  EXPECT_FALSE(fixture.Tab("Grid").IsResetEnabled());

  ParamRowViewModel* offset = fixture.Row("Grid", "Maximum Offset Around Part");
  ASSERT_NE(offset, nullptr);
  offset->SetValue(QStringLiteral("4"));
  offset->ResetValue();
  // The row shows this default as -1, yet the reset has to store the real value behind that text.
  EXPECT_EQ(fixture.Set().Grid.MaxOffsetAroundPartMultipleOfHalfDiamondWidth.Value, kInt32Max);
}

// A field shows a few significant digits, but the reset button goes by the
// stored value: an entry that rounds to the default's text in the field still
// changes the run, so the button lights; one that stores the default does not.
struct ResetAfterEntry {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  const char* tab;
  const char* label;
  bool metric;
  const char* entered;
  const char* shown;  // the field's text after the entry
  // Whether the reset buttons of the row and of its tab are enabled after the entry.
  bool lit;
};

// GoogleTest finds this function through the namespace of its argument and uses it to print the
// parameter; without it the output would be the raw bytes of the struct.
void PrintTo(const ResetAfterEntry& c, std::ostream* os) { *os << c.label << ": " << c.entered; }

// Value-parameterised tests need a fixture derived from TestWithParam, so the locale check of
// EditorRowValues is repeated here.
class EditorRowValuesReset : public ::testing::TestWithParam<ResetAfterEntry> {
 protected:
  void SetUp() override {
    if (testing::LocaleMismatch()) GTEST_SKIP() << "the system locale's decimal point differs; run under LC_ALL=C";
  }
};

TEST_P(EditorRowValuesReset, LightsExactlyWhenTheStoredValueIsNotTheDefault) {
  const ResetAfterEntry& c = GetParam();
  EditorTabsFixture fixture(c.metric);
  ParamRowViewModel* row = fixture.Row(c.tab, c.label);
  ASSERT_NE(row, nullptr);
  // The starting point has to be unlit, or a lit button after the entry would prove nothing.
  ASSERT_FALSE(row->IsResetEnabled()) << "a fresh set holds the defaults";
  row->SetValue(Localised(c.entered));
  EXPECT_EQ(row->ParamValue(), Localised(c.shown));
  EXPECT_EQ(row->IsResetEnabled(), c.lit);
  // The entry touches one row of an otherwise default tab, so the tab's button must agree with the
  // row's, both now and after the row is reset.
  EXPECT_EQ(fixture.Tab(c.tab).IsResetEnabled(), c.lit);
  row->ResetValue();
  EXPECT_FALSE(row->IsResetEnabled());
  EXPECT_FALSE(fixture.Tab(c.tab).IsResetEnabled());
}

// "82.6772" inches stores about 2100.0009 and not 2100, yet both read "82.68", so the button
// lights. "1.0000001" percent likewise differs from the default 1 only in the record. "7.9" goes
// the other way: its fraction is dropped before storing, the record holds the default 7 again, and
// the button stays off.
const ResetAfterEntry kResetAfterEntry[] = {
    {"LengthThatRoundsToTheDefault", "Machine", "Build Envelope Maximum X", true, "2100.4", "2100", true},
    {"InchesThatRoundToTheDefault", "Machine", "Build Envelope Maximum X", false, "82.6772", "82.68", true},
    {"TheDefaultItself", "Machine", "Build Envelope Maximum X", true, "2100", "2100", false},
    {"NumberThatRoundsToTheDefault", "Point Distribution", "Minimum Self Support Angle", true, "30.0000001", "30",
     true},
    {"PercentThatRoundsToTheDefault", "Material", "Maximal Tensile Strain", true, "1.0000001", "1", true},
    {"IntegerTruncatedToTheDefault", "Grid", "Column Height To Width Ratio", true, "7.9", "7", false},
};

INSTANTIATE_TEST_SUITE_P(Entries, EditorRowValuesReset, ::testing::ValuesIn(kResetAfterEntry),
                         [](const auto& info) { return std::string(info.param.name); });

// The labels of the tab's rows that show, without their indent.
QStringList Shown(const EditorTabsFixture& fixture, const char* tab) {
  // Labels are collected in row order, so callers can compare the whole list as well as look for
  // single labels.
  QStringList shown;
  for (ParamRowViewModel* row : testing::RowsOf(fixture.Tab(tab).GetRows()))
    if (row->IsVisible()) shown << row->ParamLabel().trimmed();
  return shown;
}

// The rows shown for the Platform Connection values 1 and 2; the value 0 shows neither group.
const QStringList kBaseplateRows{"Baseplate Height", "Baseplate Offset", "Baseplate Margin"};
const QStringList kFoundationRows{"Maximum Foundation Height", "Maximum Foundation Notch Height",
                                  "Rigid Foundation Start"};

TEST_F(EditorRowValues, PlatformConnectionShowsTheRowsOfItsValue) {
  EditorTabsFixture fixture;
  ParamRowViewModel* connection = fixture.Row("Grid", "Platform Connection");
  ASSERT_NE(connection, nullptr);
  const QStringList before = Shown(fixture, "Grid");
  struct Row {
    const char* value;
    QStringList shown, hidden;
  };
  // The cases share one fixture and run in this order, so each switch starts from the rows that
  // the previous one left. The last case returns to 2, which the check after the loop expects in
  // the record.
  const Row rows[] = {
      {nullptr, kFoundationRows, kBaseplateRows},  // the default, Foundation
      {"1", kBaseplateRows, kFoundationRows},
      {"0", {}, kBaseplateRows + kFoundationRows},
      {"2", kFoundationRows, kBaseplateRows},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "default");
    if (row.value) connection->SetValue(QString::fromUtf8(row.value));
    const QStringList shown = Shown(fixture, "Grid");
    for (const QString& label : row.shown) EXPECT_TRUE(shown.contains(label)) << label.toStdString();
    for (const QString& label : row.hidden) EXPECT_FALSE(shown.contains(label)) << label.toStdString();
    EXPECT_TRUE(shown.contains("Platform Connection"));
  }
  EXPECT_EQ(fixture.Set().Grid.FoundationType.Value, 2);

  // A load changes the stored value; the refresh of the rows follows it.
  fixture.Set().Grid.FoundationType.Value = 1;
  // The value was written straight into the parameter set, past the combo row, so the rows are
  // brought in line by this call.
  fixture.Tab("Grid").RefreshRows();
  const QStringList shown = Shown(fixture, "Grid");
  EXPECT_TRUE(shown.contains("Baseplate Margin"));
  EXPECT_FALSE(shown.contains("Rigid Foundation Start"));
}

// With a range of one value the combo box hides, only that value's rows exist,
// not indented, each underlined but the last of its three.
TEST_F(EditorRowValues, SingleValueRangesHideTheComboBox) {
  struct Row {
    const char* tab;
    // Applied before the tabs are built, since the record's range decides which rows are made at
    // all.
    std::function<void(P&)> narrow;
    QStringList labels;  // the rows of the tab, as shown
    std::vector<bool> underlines;
    std::vector<bool> visible;
  };
  // The combo row still exists in each case, as the first entry, but is not visible. A value
  // without rows of its own (0 for the platform connection, 1 for the material) therefore leaves
  // just that hidden row. The four resin rows follow the same underline rule as the three
  // baseplate rows: all but the last have one.
  const Row rows[] = {
      {"Grid",
       [](P& p) { p.Grid.FoundationType.Min = p.Grid.FoundationType.Max = p.Grid.FoundationType.Value = 1; },
       {"Platform Connection", "Baseplate Height", "Baseplate Offset", "Baseplate Margin"},
       {false, true, true, false},
       {false, true, true, true}},
      {"Grid",
       [](P& p) {
         // The default connection is 2, so the value has to move along with the range to stay
         // inside it.
         p.Grid.FoundationType.Min = p.Grid.FoundationType.Max = 0;
         p.Grid.FoundationType.Value = 0;
       },
       {"Platform Connection"},
       {false},
       {false}},
      {"Material",
       [](P& p) { p.Material.Type.Min = p.Material.Type.Max = 0; },
       {"Material Type", "Liquid Phase Density", "Solid Phase Density", "Young's Modulus", "Maximal Tensile Strain"},
       {false, true, true, true, false},
       {false, true, true, true, true}},
      {"Material",
       [](P& p) { p.Material.Type.Min = p.Material.Type.Max = p.Material.Type.Value = 1; },
       {"Material Type"},
       {false},
       {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.labels.join(", ").toStdString());
    EditorTabsFixture fixture(true, false, row.narrow);
    QStringList labels;
    std::vector<bool> underlines;
    std::vector<bool> visible;
    for (ParamRowViewModel* view : testing::RowsOf(fixture.Tab(row.tab).GetRows())) {
      // The label is taken untrimmed here, unlike in Shown, so that an indent left on a row makes
      // the comparison fail.
      labels << view->ParamLabel();
      underlines.push_back(view->HasUnderline());
      visible.push_back(view->IsVisible());
    }
    // The grid rows above the platform connection are not part of this check.
    const int first = labels.indexOf("Platform Connection");
    // The three lists run in parallel and must lose the same number of entries. On the Material
    // tab indexOf gives -1 and nothing is cut, so that tab is compared from its first row.
    if (first > 0) {
      labels = labels.mid(first);
      underlines.erase(underlines.begin(), underlines.begin() + first);
      visible.erase(visible.begin(), visible.begin() + first);
    }
    EXPECT_EQ(labels, row.labels);
    EXPECT_EQ(underlines, row.underlines);
    EXPECT_EQ(visible, row.visible);
  }
}

// Both envelopes have a row labelled Build Envelope Minimum Z. It is therefore left out of the two
// label lists, and the check counts it instead: exactly one of the two may show at a time.
TEST_F(EditorRowValues, PlatformShapeShowsOneEnvelope) {
  EditorTabsFixture fixture;
  const QStringList rectangular{"Build Envelope Minimum X", "Build Envelope Minimum Y", "Build Envelope Maximum X",
                                "Build Envelope Maximum Y"};
  const QStringList circular{"Build Envelope Center X", "Build Envelope Center Y", "Build Envelope Radius"};
  ParamRowViewModel* shape = fixture.Row("Machine", "Platform Shape");
  ASSERT_NE(shape, nullptr);
  // The last argument is only text for the failure message.
  const auto check = [&](const QStringList& shownRows, const QStringList& hiddenRows, const char* minZTab) {
    const QStringList shown = Shown(fixture, "Machine");
    for (const QString& label : shownRows) EXPECT_TRUE(shown.contains(label)) << label.toStdString();
    for (const QString& label : hiddenRows) EXPECT_FALSE(shown.contains(label)) << label.toStdString();
    EXPECT_EQ(shown.count("Build Envelope Minimum Z"), 1) << minZTab;
  };
  check(rectangular, circular, "rectangular");
  // The index picks among rows with the same label: 0 is the rectangular envelope's row and 1 the
  // circular one's. Both exist whichever shape is chosen; the shape changes just their visibility.
  ParamRowViewModel* rectangularMinZ = fixture.Row("Machine", "Build Envelope Minimum Z", 0);
  ParamRowViewModel* circularMinZ = fixture.Row("Machine", "Build Envelope Minimum Z", 1);
  ASSERT_TRUE(rectangularMinZ && circularMinZ);
  EXPECT_TRUE(rectangularMinZ->IsVisible());

  shape->SetValue(QStringLiteral("1"));
  EXPECT_EQ(fixture.Set().Machine.PlatformShape.Value, 1);
  check(circular, rectangular, "circular");
  EXPECT_TRUE(circularMinZ->IsVisible());
  // An entry in the second of the equally named rows must reach the circular record and leave the
  // rectangular one at 0.
  circularMinZ->SetValue(QStringLiteral("12"));
  EXPECT_EQ(fixture.Set().Machine.CircularBuildEnvelope.MinZ.Value, 12);
  EXPECT_EQ(fixture.Set().Machine.RectangularBuildEnvelope.MinZ.Value, 0);

  // Stands in for a load: the record changes without the combo row, and the rows follow at the
  // refresh.
  fixture.Set().Machine.PlatformShape.Value = 0;
  fixture.Tab("Machine").RefreshRows();
  check(rectangular, circular, "rectangular after a load");
}

TEST_F(EditorRowValues, MaterialTypeShowsTheResinRowsForResin) {
  EditorTabsFixture fixture;
  const QStringList resin{"Liquid Phase Density", "Solid Phase Density", "Young's Modulus", "Maximal Tensile Strain"};
  ParamRowViewModel* type = fixture.Row("Material", "Material Type");
  ASSERT_NE(type, nullptr);
  // The whole list is compared, so an extra visible row or a changed order fails too. Resin is the
  // value 0 and the default; the value 1 leaves the combo row alone on the tab.
  EXPECT_EQ(Shown(fixture, "Material"), QStringList{"Material Type"} + resin);
  type->SetValue(QStringLiteral("1"));
  EXPECT_EQ(fixture.Set().Material.Type.Value, 1);
  EXPECT_EQ(Shown(fixture, "Material"), QStringList{"Material Type"});
  type->SetValue(QStringLiteral("0"));
  EXPECT_EQ(Shown(fixture, "Material"), QStringList{"Material Type"} + resin);
}

// The combo row is made even though its record is locked. An entry of 1 leaves the value at 0,
// while IsSet reads 1 afterwards.
TEST_F(EditorRowValues, LockedMaterialTypeKeepsItsValueAndItsRows) {
  EditorTabsFixture fixture(true, false, [](P& p) { p.Material.Type.Locked = 1; });
  ParamRowViewModel* type = fixture.Row("Material", "Material Type");
  ASSERT_NE(type, nullptr);
  type->SetValue(QStringLiteral("1"));
  EXPECT_EQ(fixture.Set().Material.Type.Value, 0);
  EXPECT_EQ(fixture.Set().Material.Type.IsSet, 1);
  // Five rows are the combo row and the four resin rows, so the refused entry must not switch the
  // visible rows either.
  EXPECT_EQ(Shown(fixture, "Material").size(), 5);
}

}  // namespace
}  // namespace VorpexGUI
