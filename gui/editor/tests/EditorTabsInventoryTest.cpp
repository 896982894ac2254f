// Every row of the parameter editor's eight tabs, as the window shows it with
// the default parameter set: order, label, tooltip texts and picture, units
// in both systems, control and underline.

#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gui/editor/EditorParamsCreators.h"
#include "gui/editor/RowViewModels.h"
#include "gui/editor/tests/support/EditorTestSupport.h"
#include "parameters/ParameterTable.h"
#include "parameters/tests/support/ParameterTestSupport.h"

namespace VorpexGUI {
namespace {

using testing::EditorTabsFixture;
using testing::RowsOf;

// One-letter aliases keep each table row below short enough to read as a row. They are compared
// with the row's Kind(), so they stand for the control the window offers, not for the type of the
// stored value.
constexpr ParamRowKind D = ParamRowKind::DoubleField;
constexpr ParamRowKind C = ParamRowKind::ComboBox;
constexpr ParamRowKind B = ParamRowKind::CheckBox;
// Grouping marks a heading: such a row edits no record, so the tests further down that go through
// records or default flags treat it separately.
constexpr ParamRowKind G = ParamRowKind::Grouping;

// Unit texts for one row in the two systems. Both are display strings only; no value is converted
// in the inventory test, which reads the metric text from one fixture and the imperial text from
// another.
struct Units {
  const char* metric;
  const char* imperial;
};
// Used for headings, check boxes and combo boxes, and also for plain factors and ratios. An empty
// text here still gets compared, so a row that began to show a unit would fail.
constexpr Units kNone{"", ""};
constexpr Units kLength{"mm", "inch"};
constexpr Units kLineLoad{"N/m", "lbf/inch"};
constexpr Units kPressure{"kPa", "psi"};
// Superscripts, the degree sign and similar characters are stored as UTF-8 bytes, which is why the
// comparisons decode these strings with QString::fromUtf8.
constexpr Units kDensity{"kg/dm³", "lb/ft³"};
constexpr Units kStress{"MPa", "psi"};
constexpr Units kPercent{"%", "%"};
constexpr Units kDegrees{"°", "°"};
// Offsets counted in diamonds read the same in both systems, because the count does not depend on
// the length unit; only the diamond width itself is shown in mm or inch.
constexpr Units kDiamonds{"n.w", "n.w"};
// The value entered is the exponent n, not a length. Following the tooltip formula, n = 2 allows
// diamonds up to 2^2 = 4 times the diamond width, and n = 0 keeps the plain width.
constexpr Units kPowerOfTwo{"2ⁿ·w", "2ⁿ·w"};
constexpr Units kHalfDiamonds{"n.w/2", "n.w/2"};
// The length unit sits in the denominator, so the same resolution has a larger number in imperial:
// 200 units/mm equals 200 x 25.4 = 5080 units/inch.
constexpr Units kResolution{"units/mm", "units/inch"};

// One expected row. The tables are aggregate-initialised by position, so a new field must be added
// at the same place in each row, and the order of the last three strings matters: picture, help
// text, tip text.
struct Expected {
  const char* label;  // as shown, with six blanks per indent level
  const char* title;  // null: the label without its blanks
  // Holds both systems at once, so a single table serves the metric and the imperial fixture.
  Units units;
  ParamRowKind kind;
  bool underline;
  const char* image;  // file name of the tooltip picture; "" for none
  // Main tooltip text, compared character for character, including any markup, line breaks and
  // spacing.
  const char* help;
  // Additional advice in the tooltip, kept apart from the help text; "" means the row must return
  // an empty tip.
  const char* tip;
};

// Lists the rows of both platform shapes, since the tab holds them all and the shape can only
// affect which are visible. The labels "Build Envelope Minimum Z" and "Build Envelope Maximum Z"
// therefore occur twice; the pictures ending in "ZCircular.png" and the position in the table tell
// the second pair from the first.
const Expected kMachine[] = {
    {"Accuracy", nullptr, kLength, D, true, "", "The accuracy of the machine.",
     "The input for laser-based machines is the laser beam diameter; for image-based machines, the pixel size is "
     "the right value."},
    {"Horizontal Top Load", nullptr, kLineLoad, D, true, "",
     "The maximum load that the top layer must be able to withstand in the horizontal direction.",
     "The higher this value, the more (reinforced) support points will be generated on the part to withstand "
     "horizontal forces (from for example a moving recoater). It’s advised to increase this value for a more "
     "brittle material."},
    {"Maximum Suction Pressure", nullptr, kPressure, D, true, "",
     "The maximal suction pressure on the build platform that occurs during the vertical movement of the platform.",
     "A non-zero value could result in additional re-enforced part-to-support connections. These connections will "
     "be placed perpendicular to the platform. In that way the additional forces, initiated by the vertical "
     "movement of the platform, will be absorbed the best."},
    {"Platform Shape", nullptr, kNone, C, false, "", "The platform shape can be set to circular or rectangular.", ""},
    {"      Build Envelope Minimum X", nullptr, kLength, D, false, "BuildEnvelopeMinimum.png",
     "The minimal x position of the machine's build envelope/machine platform.", ""},
    {"      Build Envelope Minimum Y", nullptr, kLength, D, false, "BuildEnvelopeMinimum.png",
     "The minimal y position of the machine's build envelope/machine platform.", ""},
    {"      Build Envelope Minimum Z", nullptr, kLength, D, false, "BuildEnvelopeMinimum.png",
     "The minimal z position of the machine's build envelope/machine platform.", ""},
    {"      Build Envelope Maximum X", nullptr, kLength, D, false, "BuildEnvelopeMaximumX.png",
     "The size of the machine's build envelope in the x direction.", ""},
    {"      Build Envelope Maximum Y", nullptr, kLength, D, false, "BuildEnvelopeMaximumY.png",
     "The size of the machine's build envelope in the y direction.", ""},
    {"      Build Envelope Maximum Z", nullptr, kLength, D, false, "BuildEnvelopeMaximumZ.png",
     "The size of the machine's build envelope in the z direction.", ""},
    {"      Build Envelope Center X", nullptr, kLength, D, false, "BuildEnvelopeMinimumZCircular.png",
     "The x position of the platform center.", ""},
    {"      Build Envelope Center Y", nullptr, kLength, D, false, "BuildEnvelopeMinimumZCircular.png",
     "The y position of the platform center.", ""},
    {"      Build Envelope Radius", nullptr, kLength, D, false, "BuildEnvelopeRadius.png",
     "The xy radius of a circular platform.", ""},
    {"      Build Envelope Minimum Z", nullptr, kLength, D, false, "BuildEnvelopeMinimumZCircular.png",
     "The minimal z position of the machine's build envelope/machine platform.", ""},
    {"      Build Envelope Maximum Z", nullptr, kLength, D, false, "BuildEnvelopeMaximumZCircular.png",
     "The size of the machine's build envelope in the z direction.", ""},
};

// The combo box offers Resin and Powder, but the tab has just one group of four indented rows
// below it.
const Expected kMaterial[] = {
    {"Material Type", nullptr, kNone, C, false, "", "The type of material that is being used", ""},
    {"      Liquid Phase Density", nullptr, kDensity, D, false, "", "The density of the resin in liquid phase", ""},
    {"      Solid Phase Density", nullptr, kDensity, D, false, "", "The density of the resin in solid phase", ""},
    {"      Young's Modulus", nullptr, kStress, D, false, "",
     "The E-modulus of the resin in solid phase without any post cure", ""},
    {"      Maximal Tensile Strain", nullptr, kPercent, D, false, "",
     "The maximal elastic deformation that Vorpex will allow the contact points to experience", ""},
};

// Four of the five rows are underlined. The two influence regions share one picture, so the
// picture name alone does not identify a row.
const Expected kPointDistribution[] = {
    {"Interior Point Influence Region", nullptr, kLength, D, true, "InfluenceRegion.png",
     "A circular area of influence with user defined radius is assigned to each interior contact point.", ""},
    {"Border Point Influence Region", nullptr, kLength, D, true, "InfluenceRegion.png",
     "A circular area of influence with user defined radius is assigned to each border contact point.",
     "Border contact point should have a smaller radius of influence than interior contact points, because they "
     "must be able to withstand impinging recoater forces."},
    {"No Support Offset", nullptr, kLength, D, true, "NoSupportOffset.png",
     "The overhang distance for which no support is needed.",
     "The no support offset value should be greater than or equal to the border point influence region.\nIt has a "
     "large influence on the minimum self support angle: as the no support offset value is increased, the greater "
     "the distance between two supporting layers on an angled surface."},
    {"XY Offset", nullptr, kLength, D, true, "XYOffset.png",
     "The distance between a border point and its closest border (applicable if possible).", ""},
    {"Minimum Self Support Angle", nullptr, kDegrees, D, false, "MinimumSelfSupportAngle.png",
     "The minimum angle for which the part is self supporting.", ""},
};

// "Contact Width" is a heading here, with three value rows indented below it. Their labels are
// short because the heading gives the context; a tooltip appears without that heading, so these
// rows carry an explicit title such as "Interior Point Contact Width".
const Expected kTopConnection[] = {
    {"Penetration Length", nullptr, kLength, D, true, "PenetrationLength.png",
     "The distance a contact point will penetrate into the surface of a part.",
     "The penetration length does NOT account for z compensation."},
    {"Contact Width", nullptr, kNone, G, false, "ContactWidth.png", "The width of the part contact points", ""},
    {"      Interior Point", "Interior Point Contact Width", kLength, D, false, "PointContactWidth.png",
     "The width of the part contact points for interior points.", ""},
    {"      Border Point", "Border Point Contact Width", kLength, D, false, "PointContactWidth.png",
     "The width of the part contact for border points", ""},
    {"      Anchor Point", "Anchor Point Contact Width", kLength, D, true, "PointContactWidth.png",
     "The width of the part contact points for anchor points.", ""},
    {"Contact Margin", nullptr, kLength, D, true, "ContactMargin.png",
     "The distance between the part surface and the contact point before it broadens to its connection width.",
     "The contact margin does NOT account for z compensation."},
    {"Horizontal Connection Height", nullptr, kLength, D, true, "HorizontalConnectionHeight.png",
     "The height of the connections parallel to the platform", ""},
    {"Connection Width", nullptr, kLength, D, true, "ConnectionWidth.png", "The connection width", ""},
    {"Close To Part Width", nullptr, kLength, D, false, "CloseToPartWidth.png",
     "The width of the gusset in case no grid can be generated.", ""},
};

// The labels repeat ones from the top connection, but "Contact Width" is an editable length here
// rather than a heading. A label is therefore only meaningful together with its tab, and the
// pictures have their own "Bottom" names.
const Expected kBottomConnection[] = {
    {"Penetration Length", nullptr, kLength, D, true, "PenetrationLengthBottom.png",
     "The distance a contact point will penetrate into the surface of a part.", ""},
    {"Contact Width", nullptr, kLength, D, true, "ContactWidthBottom.png",
     "The width of the contact point where it touches the part.", ""},
    {"Contact Margin", nullptr, kLength, D, true, "ContactMarginBottom.png",
     "The distance between the part surface and the contact point before it broadens to its connection width.", ""},
    {"Connection Width", nullptr, kLength, D, false, "ConnectionWidthBottom.png", "The connection width.", ""},
};

// These texts contain HTML breaks and the entity &rsquo;, which are expected back as raw markup.
// The comparison happens before any rendering, so replacing an entity with the character it
// displays would fail the test.
const Expected kGussetPreferences[] = {
    {"Gusset Preference Factor", nullptr, kNone, D, true, "",
     "A factor which reflect the amount of gussets versus the amount of connections to the platform.<br />Some "
     "value examples:<br />0 : gussets are not preferred. Gussets will be created only when it&rsquo;s not possible "
     "to create connections to platform<br />1 : 1-1 ratio: when the resin consumption is equally  using gussets or "
     "using connections to the platform, Vorpex will create gussets",
     "The higher this value, the more gussets will be created and will result in more resin savings."},
    {"Height Threshold", nullptr, kLength, D, true, "",
     "A defined threshold z-height.<br />Above this z-height gussets are preferred.<br />Below this z-height gussets "
     "are not preferred.",
     ""},
    {"Maximum Gusset Offset", nullptr, kDiamonds, D, false, "",
     "The maximum overhang distance, expressed in the number of diamonds, for which gussets are preferred.", ""},
};

// The longest table: 19 rows, of which one is a heading. "Hull reduction level" needs an explicit
// title because the tooltip capitalises it differently from the label. The picture names in this
// table contain blanks, unlike those of the other tabs, and must match the resource names exactly.
const Expected kGrid[] = {
    {"Diamond Width", nullptr, kLength, D, true, "Diamond Width.png",
     "The width of the smallest diamonds that take make up the lattice body of the support structure",
     "As the diamond width is increased, the flexibility of the supports is also increased.\nIf numerous "
     "connections originate from one grid point with high frequency, it is recommended to decrease the diamond "
     "width."},
    {"Edge Width", nullptr, kLength, D, true, "Edge Width.png", "The width of the diamond edges",
     "As the edge width is increased, the support will increase in stiffness.\nStiffness is highly dependent upon "
     "support over-cure and thus a test build is recommended to obtain desired compressibility (for removal)"},
    {"Edge Thickness", nullptr, kLength, D, true, "Edge Thickness.png", "The thickness of the diamond edges", ""},
    {"Diamond Angle", nullptr, kDegrees, D, true, "Diamond Angle.png", "The elevation angle of the diamonds", ""},
    {"Column Height To Width Ratio", nullptr, kNone, D, true, "Column Height To Width Ratio.png",
     "The column height to width ratio indicates the number of diamonds in a support column prior to widening of "
     "the grid and is the product of user defined integer n with the diamond width (n x w)",
     "Recommended value = 7, the default"},
    {"Hull reduction level", "Hull Reduction Level", kNone, G, false, "",
     "The hull reduction level increases the size of the diamond perforations to save material when growing down "
     "to the platform",
     ""},
    {"      Outer Hull", "Outer Hull Reduction Level", kPowerOfTwo, D, false, "Outer Hull Reduction Level.png",
     "The outer hull reduction is defined by the maximum allowed diamond width used to create the exterior wall of "
     "the support and is calculated by multiplying the diamond width with the exponentiation of base 2 and user "
     "defined exponent n: maximum allowed diamond width = 2^n x diamond width",
     "As the outer hull reduction level is raised, the flexibility of the support is increased and the resin flow "
     "is improved"},
    {"      Inner Hull", "Inner Hull Reduction Level", kPowerOfTwo, D, true, "Inner Hull Reduction Level.png",
     "The inner hull reduction is defined by the maximum allowed diamond width used to create the inner structure "
     "of the support and is calculated by multiplying the diamond width with the exponentiation of base 2 and user "
     "defined exponent n: maximum allowed diamond width = 2^n x diamond width",
     "As the inner hull reduction level is raised, the flexibility of the support is increased and the resin flow "
     "is improved"},
    {"Margin To Part", nullptr, kLength, D, true, "Margin To Part.png",
     "The region around the part in which the support structure is not desired (applicable if possible).", ""},
    {"Maximum Offset Around Part", nullptr, kHalfDiamonds, D, true, "Maximum Offset Around Part.png",
     "The maximum offset around part sets the outer boundary within which supports will be generated by offsetting "
     "off of the existing structure of a part.\nThe default is set to -1, which grants Vorpex freedom to determine "
     "the necessary offset.",
     "We recommend utilizing the default value of -1 as Vorpex will automatically try to limit the offset for "
     "optimal results"},
    {"Rotation Around Z", nullptr, kDegrees, D, true, "Rotation Around Z.png",
     "The angle around the z axis by which the support grid is rotated relative to the platform.",
     "Especially with viscous, ceramic materials or a hard recoater, it is recommended to give a rotation to the "
     "support structure.\nThen, the recoater will exert less forces on the grid structure."},
    {"Minimize Perforations", nullptr, kNone, B, true, "Minimize Perforations.png",
     "Minimize perforations will completely remove the perforations of the outer hull.",
     "The perforations facilitate improved resin flow."},
    {"Platform Connection", nullptr, kNone, C, false, "",
     "The foundation is that part of the support between the platform and the support grid", ""},
    {"      Baseplate Height", nullptr, kLength, D, false, "", "The height of the baseplate.", ""},
    {"      Baseplate Offset", nullptr, kLength, D, false, "",
     "By default (set to zero), the baseplate shall reflect the hull of the grid. Extra offset can be applied, to "
     "widen the baseplate.",
     ""},
    {"      Baseplate Margin", nullptr, kLength, D, false, "",
     "A margin to keep between the baseplate and a part, when the latter is close to the platform.", ""},
    {"      Maximum Foundation Height", nullptr, kLength, D, false, "Maximum Foundation Height.png",
     "The maximum height of the foundation.", ""},
    {"      Maximum Foundation Notch Height", nullptr, kLength, D, false, "Maximum Foundation Notch Height.png",
     "The maximum height of the openings (notches) in the foundation.", ""},
    {"      Rigid Foundation Start", nullptr, kNone, B, false, "Rigid Foundation Start.png",
     "Reinforced wall supports will be added to the foundation to further anchor the support foundation to the "
     "platform",
     ""},
};

// None of these rows has a tooltip picture, so each one checks that the row returns an empty path.
const Expected kSlicing[] = {
    {"Layer Thickness", nullptr, kLength, D, true, "",
     "The thickness of the layers the machine will use during a build.", ""},
    {"Slice Position", nullptr, kNone, C, true, "",
     "The slice position sets the position of the layer's contour within a slice.",
     "Selection of top, middle or bottom will depend on the slicing software of the machine."},
    {"Sli Resolution", nullptr, kResolution, D, true, "",
     "The resolution of Sli output files as the number of integer units in one length unit (for example 200 "
     "units/mm).<br /> An optimal value is calculated and chosen if a value of 0.0 is entered. <br /> (Only used "
     "when not deducible from input, e.g. stl, slc)",
     ""},
    {"Cli Unit Size", nullptr, kLength, D, true, "",
     "The size of integer units of Cli output files.<br /> An optimal value is calculated and chosen if a value of "
     "0.0 is entered.<br /> (Only used when not deducible from input, e.g. stl, slc)",
     ""},
    {"Slc Force SUPPORT Type", nullptr, kNone, B, false, "",
     "NOT recommended for most use cases. Results in non-compliant SLC output for specific old machine types.", ""},
};

// Parameter of the inventory test: a tab and the rows expected in it. It is cheap to copy because
// it only refers to the tables above.
struct TabInventory {
  // Serves twice: as the key for finding the tab in the fixture and, without its blanks, as the
  // suffix of the test name.
  const char* tab;
  // A view without ownership. It stays valid while the tests run because the tables are
  // namespace-scope constants; a span over a local array would dangle by then.
  std::span<const Expected> rows;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TabInventory. Without it a parameter would be printed as raw bytes in the test output.
void PrintTo(const TabInventory& inventory, std::ostream* out) { *out << inventory.tab; }

// Needs no members of its own; each run builds its editor fixtures in the test body and takes only
// the tab and its table from the parameter.
class EditorTabsInventory : public ::testing::TestWithParam<TabInventory> {};

// Walks the rows of the tab and the table in step, by index. Position is the only usable key,
// since a label can occur twice in one tab, and it makes the check cover the order as well.
TEST_P(EditorTabsInventory, RowsInOrderWithTheirTexts) {
  const TabInventory& inventory = GetParam();
  // Two separate editors are built, one per unit system, rather than switching one of them. They
  // are named locals so that the tabs behind the plain row pointers collected next stay alive to
  // the end of the loop.
  const EditorTabsFixture metric(true);
  const EditorTabsFixture imperial(false);
  const std::vector<ParamRowViewModel*> rows = RowsOf(metric.Tab(inventory.tab).GetRows());
  const std::vector<ParamRowViewModel*> imperialRows = RowsOf(imperial.Tab(inventory.tab).GetRows());
  // Both sizes must match before the loop, because it indexes rows, imperialRows and the table
  // with the same i. ASSERT ends the test here instead of letting it read past the end of the
  // shorter one.
  ASSERT_EQ(rows.size(), inventory.rows.size());
  ASSERT_EQ(imperialRows.size(), inventory.rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Expected& expected = inventory.rows[i];
    const ParamRowViewModel& row = *rows[i];
    // Adds index and label to each failure of this pass. The index is needed to tell rows with
    // equal labels apart.
    SCOPED_TRACE(std::to_string(i) + ": " + expected.label);
    const QString label = QString::fromUtf8(expected.label);
    EXPECT_EQ(row.ParamLabel(), label);
    // A null title means the label without its indent: "      Solid Phase Density" must give
    // "Solid Phase Density". This differs from an empty title, which would be compared as "".
    EXPECT_EQ(row.TooltipTitle(), expected.title ? QString::fromUtf8(expected.title) : label.trimmed());
    EXPECT_EQ(row.ParamUnits(), QString::fromUtf8(expected.units.metric));
    // The imperial fixture is checked for its units and its number of rows only; the remaining
    // properties are read from the metric one.
    EXPECT_EQ(imperialRows[i]->ParamUnits(), QString::fromUtf8(expected.units.imperial));
    EXPECT_EQ(row.Kind(), expected.kind);
    EXPECT_EQ(row.HasUnderline(), expected.underline);
    // The folder is added only when a picture is named, so a row without one must return an empty
    // string and not the bare folder path. The doubled slashes are part of the compared text.
    const QString image = *expected.image ? "://Images//ToolTipImages//" + QString::fromUtf8(expected.image) : "";
    EXPECT_EQ(row.TooltipImage(), image);
    EXPECT_EQ(row.TooltipText(), QString::fromUtf8(expected.help));
    EXPECT_EQ(row.TooltipTipText(), QString::fromUtf8(expected.tip));
    // Rows at the top level must be visible with the default set. Indented rows may be hidden,
    // since they can depend on the choice above them, as the rows for a circular platform do; for
    // them this check passes either way.
    EXPECT_TRUE(row.IsVisible() || label.startsWith(' '));
  }
}

// Runs the inventory test once per tab, eight times in all. A tab missing from this list would not
// have its rows compared, although TabsInOrder would still expect its label.
INSTANTIATE_TEST_SUITE_P(Tabs, EditorTabsInventory,
                         ::testing::Values(TabInventory{"Machine", kMachine}, TabInventory{"Material", kMaterial},
                                           TabInventory{"Point Distribution", kPointDistribution},
                                           TabInventory{"Top Connection", kTopConnection},
                                           TabInventory{"Bottom Connection", kBottomConnection},
                                           TabInventory{"Gusset Preferences", kGussetPreferences},
                                           TabInventory{"Grid", kGrid}, TabInventory{"Slicing", kSlicing}),
                         [](const ::testing::TestParamInfo<TabInventory>& info) {
                           std::string name = info.param.tab;
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and the names must be unique within the suite. "Point
                           // Distribution" becomes "PointDistribution".
                           std::erase(name, ' ');
                           return name;
                         });

// The inventory looks up tabs by name and so would miss a changed order or an additional tab;
// comparing the whole list of labels catches both.
TEST(EditorTabs, TabsInOrder) {
  const EditorTabsFixture fixture;
  std::vector<QString> labels;
  for (const auto& tab : fixture.Tabs()) labels.push_back(tab->Label());
  EXPECT_EQ(labels, (std::vector<QString>{"Machine", "Material", "Point Distribution", "Top Connection",
                                          "Bottom Connection", "Gusset Preferences", "Grid", "Slicing"}));
}

// Covers the four rows listed as ComboBox in the tables above. The order of the items is compared
// too, not just their presence.
TEST(EditorTabs, ComboItems) {
  const EditorTabsFixture fixture;
  struct Row {
    const char* tab;
    const char* label;
    QStringList items;
  };
  const Row rows[] = {
      {"Machine", "Platform Shape", {"Rectangular", "Circular"}},
      {"Material", "Material Type", {"Resin", "Powder"}},
      {"Grid", "Platform Connection", {"None", "Baseplate", "Foundation"}},
      {"Slicing", "Slice Position", {"Top", "Middle", "Bottom"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ParamRowViewModel* combo = fixture.Row(row.tab, row.label);
    // ASSERT ends the whole test if the row is not found, because the next line dereferences the
    // pointer; the remaining combo boxes are then not checked.
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetComboItems(), row.items);
  }
}

// Each row that is not a heading edits one record, and each record but the
// locked machine type has exactly one row: a reset of the row marks its own
// record as set and no other.
TEST(EditorTabs, EveryRecordButTheMachineTypeHasOneRow) {
  EditorTabsFixture fixture;
  // Takes a snapshot of the IsSet flag of each record, in the order of ParameterTable(), so that
  // index i in a snapshot belongs to descriptor i. The lambda given to VisitRecord is generic
  // because records can have different value types.
  const auto isSetFlags = [&fixture] {
    std::vector<uint8_t> flags;
    for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable())
      flags.push_back(Vorpex::VisitRecord(
          d, [](const auto& r) { return r.IsSet; }, fixture.Set()));
    return flags;
  };
  // A multiset keeps repeated names, so a record reached through two rows would not be hidden by
  // merging the entries.
  std::multiset<std::string> edited;
  for (const auto& tab : fixture.Tabs()) {
    for (ParamRowViewModel* row : RowsOf(tab->GetRows())) {
      // Headings have no record to reset and would be counted as a row with no change.
      if (row->IsGrouping()) continue;
      // The snapshot is taken anew for each row because the fixture is shared: flags set by
      // earlier rows stay set. A second row for the same record would therefore find its flag
      // already set, change nothing and fail the count below.
      const std::vector<uint8_t> before = isSetFlags();
      row->ResetValue();
      const std::vector<uint8_t> after = isSetFlags();
      int changed = 0;
      for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        ++changed;
        edited.insert(Vorpex::testing::RecordName(Vorpex::ParameterTable()[i]));
      }
      // Catches both kinds of wrong wiring: 0 means the row reached no record that was still
      // unset, 2 or more means it touched others as well. EXPECT lets the loop go on, so each such
      // row is reported by its label.
      EXPECT_EQ(changed, 1) << row->ParamLabel().toStdString();
    }
  }
  std::multiset<std::string> expected;
  for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
    // Section and name are compared together, so a record called "Type" in another section would
    // still need a row.
    if (!(d.Section == L"Machine" && d.Name == L"Type")) expected.insert(Vorpex::testing::RecordName(d));
  }
  EXPECT_EQ(edited, expected);
  // Guards against rows and records disappearing together, which the comparison above would
  // accept. The tables hold 15 + 5 + 5 + 9 + 4 + 3 + 19 + 5 = 65 rows; without the two headings,
  // 63 remain. A new parameter means raising this number and extending its tab's table.
  EXPECT_EQ(edited.size(), 63u);
}

// Checks the HasEditorRow answer against the same single exception that the previous test
// establishes from the real rows, so the two must be changed together.
TEST(EditorTabs, HasEditorRowAnswersForEveryRecordButTheMachineType) {
  for (const Vorpex::ParameterDescriptor& d : Vorpex::ParameterTable()) {
    const bool machineType = d.Section == L"Machine" && d.Name == L"Type";
    EXPECT_EQ(HasEditorRow(d), !machineType) << Vorpex::testing::RecordName(d);
  }
}

TEST(EditorTabs, ForceConversionBoxOnParameterRowsWhileEditingDefaults) {
  for (const bool editingDefaults : {false, true}) {
    SCOPED_TRACE(editingDefaults ? "editing defaults" : "editing a file");
    // A new editor for each mode: the write at the end of the first pass would otherwise break the
    // "false" expected at the start of the second.
    EditorTabsFixture fixture(true, editingDefaults);
    for (const auto& tab : fixture.Tabs()) {
      for (ParamRowViewModel* row : RowsOf(tab->GetRows())) {
        // While editing a file no row may report the default mode; while editing defaults each row
        // except the headings must.
        EXPECT_EQ(row->IsEditingDefault(), editingDefaults && !row->IsGrouping()) << row->ParamLabel().toStdString();
      }
    }
    ParamRowViewModel* width = fixture.Row("Bottom Connection", "Connection Width");
    ASSERT_NE(width, nullptr);
    // The row exchanges this flag as the text "true" or "false", whereas the record stores a
    // number. The round trip works in both modes, whether or not the row reports that it is
    // editing a default.
    EXPECT_EQ(width->ForceConversion(), QStringLiteral("false"));
    width->SetForceConversion(QStringLiteral("true"));
    // Looks at the record itself, so a row that merely remembered the text without writing it to
    // the set would fail.
    EXPECT_EQ(fixture.Set().BottomConnection.Width.ForceConversion, 1);
    EXPECT_EQ(width->ForceConversion(), QStringLiteral("true"));
  }
}

// The callback receives the parameter set and sets the locks there. The four records cover a row
// below a heading, a row at the top level, a row below a combo box, and the baseplate margin as
// the exception that keeps its row.
TEST(EditorTabs, LockedRecordsHaveNoRows) {
  EditorTabsFixture fixture(true, false, [](Vorpex::VyrVorpexParameters& set) {
    set.Grid.HullReductionPower2MultipleOfDiamond.Locked = 1;
    set.Machine.LaserBeamDiameter.Locked = 1;
    set.Material.Resin.TensileStrain.Locked = 1;
    set.Grid.Baseplate.BaseplateMargin.Locked = 1;  // the platform connection's rows follow its range only
  });
  QStringList grid;
  // Trimming removes the indent, so the checks below can name the rows without their leading
  // blanks.
  for (ParamRowViewModel* row : RowsOf(fixture.Tab("Grid").GetRows())) grid << row->ParamLabel().trimmed();
  EXPECT_FALSE(grid.contains("Outer Hull"));
  // The heading and its other row stay when only one row of the group is locked.
  EXPECT_TRUE(grid.contains("Hull reduction level"));
  EXPECT_TRUE(grid.contains("Inner Hull"));
  EXPECT_TRUE(grid.contains("Baseplate Margin"));
  QStringList others;
  for (const char* tab : {"Machine", "Material"})
    for (ParamRowViewModel* row : RowsOf(fixture.Tab(tab).GetRows())) others << row->ParamLabel().trimmed();
  EXPECT_FALSE(others.contains("Accuracy"));
  EXPECT_FALSE(others.contains("Maximal Tensile Strain"));
  // Counterpart to the two absences: an unlocked row of the same tab must still be there, so an
  // empty list cannot pass.
  EXPECT_TRUE(others.contains("Horizontal Top Load"));
}

}  // namespace
}  // namespace VorpexGUI
