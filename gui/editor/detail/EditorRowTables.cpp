/*
 * Holds, as constant data, the rows of the parameter editor's eight tabs. A RowSpec gives a row's
 * texts, its role and, unless it only heads a group, the Parent and Name of the parameter it
 * stands for. The order in an array is the order in which callers receive the rows. A Chooser
 * row's Items and the ShownFor numbers of the Chosen rows after it belong together: ShownFor is a
 * position in that list. The tables stay private to the file; the functions at the end hand out
 * read-only spans over them, which remain valid for the whole run.
 */
#include "gui/editor/detail/EditorRowTables.h"

#include <array>

namespace VorpexGUI::detail {

namespace {

using enum RowRole;
using enum ValueKind;

// The position of a text is the number that ShownFor refers to. Rectangular is 0, so the six
// RectangularBuildEnvelope rows of kMachine carry ShownFor = 0; Circular is 1, as on the five
// CircularBuildEnvelope rows. Swapping the texts alone would tie the radius and center rows to the
// rectangular platform, so texts and numbers change together. A third shape would go to the end as
// position 2, which leaves the existing numbers right, and the array size must grow with it or the
// list does not compile.
constexpr std::array<const char*, 2> kPlatformShapes{"Rectangular", "Circular"};
// Resin is position 0, the number in ShownFor of all four resin rows of kMaterial. No row there
// names position 1, so choosing Powder brings no rows of its own. Putting Powder first would tie
// the resin densities, modulus and strain to Powder.
constexpr std::array<const char*, 2> kMaterialTypes{"Resin", "Powder"};
// None is position 0 and no row of kGrid names it, so that choice shows no further rows. Baseplate
// is 1 and has the three baseplate rows; Foundation is 2 and has the two foundation heights and
// the rigid start. A new text inserted before the end would shift these numbers: with one added
// after None, ShownFor = 1 would mean the new text and the baseplate rows would appear for it.
constexpr std::array<const char*, 3> kPlatformConnections{"None", "Baseplate", "Foundation"};
// Belongs to the Slice Position row, which has the kind Choice but is no Chooser: no ShownFor
// number refers to these positions, so no other row appears or goes away with this choice.
constexpr std::array<const char*, 3> kSlicePositions{"Top", "Middle", "Bottom"};

// Help of two rows, MinZ under RectangularBuildEnvelope and MinZ under CircularBuildEnvelope, so
// an edit here changes the text for both platform shapes. The minimum x and y have a row for the
// rectangular shape only, and their texts stand in those rows.
constexpr const char* kMinimalZ = "The minimal z position of the machine's build envelope/machine platform.";
// Shared in the same way by the two MaxZ rows. Those remain two rows because they differ in
// Parent, Image and ShownFor, although Label, Name and Help are equal.
constexpr const char* kSizeZ = "The size of the machine's build envelope in the z direction.";

// Labels are not unique here: "Build Envelope Minimum Z" and "Build Envelope Maximum Z" each occur
// twice, once for each platform shape, so a row is identified by Parent and Name together.
// MaxSuctionPressure is the value that EditorSaveLoadModel::IsModified compares separately,
// because the parameter set's own comparison skips it. A new row for another value which that
// comparison skips needs the same treatment there; otherwise an edit to it does not count as a
// change and closing the window offers no save for it.
const RowSpec kMachine[] = {
    {.Label = "Accuracy", .Parent = L"Machine", .Name = L"LaserBeamDiameter", .Kind = Length,
     .Help = "The accuracy of the machine.",
     .Tip = "The input for laser-based machines is the laser beam diameter; for image-based machines, the "
            "pixel size is the right value.",
     .Underline = true},
    {.Label = "Horizontal Top Load", .Parent = L"Machine", .Name = L"MaxRecoaterLoadDistribution",
     .Kind = LineLoad,
     .Help = "The maximum load that the top layer must be able to withstand in the horizontal direction.",
     .Tip = "The higher this value, the more (reinforced) support points will be generated on the part to "
            "withstand horizontal forces (from for example a moving recoater). It\u2019s advised to increase "
            "this value for a more brittle material.",
     .Underline = true},
    {.Label = "Maximum Suction Pressure", .Parent = L"Machine", .Name = L"MaxSuctionPressure", .Kind = Pressure,
     .Help = "The maximal suction pressure on the build platform that occurs during the vertical movement of "
             "the platform.",
     .Tip = "A non-zero value could result in additional re-enforced part-to-support connections. These "
            "connections will be placed perpendicular to the platform. In that way the additional forces, "
            "initiated by the vertical movement of the platform, will be absorbed the best.",
     .Underline = true},
    {.Role = Chooser, .Label = "Platform Shape", .Parent = L"BuildEnvelope", .Name = L"PlatformShape",
     .Kind = Choice, .Help = "The platform shape can be set to circular or rectangular.", .Items = kPlatformShapes},
    {.Role = Chosen, .Label = "Build Envelope Minimum X", .Parent = L"RectangularBuildEnvelope", .Name = L"MinX",
     .Help = "The minimal x position of the machine's build envelope/machine platform.",
     .Image = "BuildEnvelopeMinimum.png", .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Minimum Y", .Parent = L"RectangularBuildEnvelope", .Name = L"MinY",
     .Help = "The minimal y position of the machine's build envelope/machine platform.",
     .Image = "BuildEnvelopeMinimum.png", .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Minimum Z", .Parent = L"RectangularBuildEnvelope", .Name = L"MinZ",
     .Help = kMinimalZ, .Image = "BuildEnvelopeMinimum.png", .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Maximum X", .Parent = L"RectangularBuildEnvelope", .Name = L"MaxX",
     .Help = "The size of the machine's build envelope in the x direction.", .Image = "BuildEnvelopeMaximumX.png",
     .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Maximum Y", .Parent = L"RectangularBuildEnvelope", .Name = L"MaxY",
     .Help = "The size of the machine's build envelope in the y direction.", .Image = "BuildEnvelopeMaximumY.png",
     .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Maximum Z", .Parent = L"RectangularBuildEnvelope", .Name = L"MaxZ",
     .Help = kSizeZ, .Image = "BuildEnvelopeMaximumZ.png", .ShownFor = 0},
    {.Role = Chosen, .Label = "Build Envelope Center X", .Parent = L"CircularBuildEnvelope", .Name = L"CenterX",
     .Help = "The x position of the platform center.", .Image = "BuildEnvelopeMinimumZCircular.png",
     .ShownFor = 1},
    {.Role = Chosen, .Label = "Build Envelope Center Y", .Parent = L"CircularBuildEnvelope", .Name = L"CenterY",
     .Help = "The y position of the platform center.", .Image = "BuildEnvelopeMinimumZCircular.png",
     .ShownFor = 1},
    {.Role = Chosen, .Label = "Build Envelope Radius", .Parent = L"CircularBuildEnvelope", .Name = L"Radius",
     .Help = "The xy radius of a circular platform.", .Image = "BuildEnvelopeRadius.png", .ShownFor = 1},
    {.Role = Chosen, .Label = "Build Envelope Minimum Z", .Parent = L"CircularBuildEnvelope", .Name = L"MinZ",
     .Help = kMinimalZ, .Image = "BuildEnvelopeMinimumZCircular.png", .ShownFor = 1},
    {.Role = Chosen, .Label = "Build Envelope Maximum Z", .Parent = L"CircularBuildEnvelope", .Name = L"MaxZ",
     .Help = kSizeZ, .Image = "BuildEnvelopeMaximumZCircular.png", .ShownFor = 1},
};

// The resin rows are underlined only while the material type has a single
// value (its combo box is then hidden); the tensile strain never is.
const RowSpec kMaterial[] = {
    {.Role = Chooser, .Label = "Material Type", .Parent = L"Material", .Name = L"Type", .Kind = Choice,
     .Help = "The type of material that is being used", .LockGated = false, .Items = kMaterialTypes},
    {.Role = Chosen, .Label = "Liquid Phase Density", .Parent = L"Resin", .Name = L"DensityLiquidPhase",
     .Kind = Density, .Help = "The density of the resin in liquid phase", .Underline = true, .ShownFor = 0},
    {.Role = Chosen, .Label = "Solid Phase Density", .Parent = L"Resin", .Name = L"DensitySolidPhase",
     .Kind = Density, .Help = "The density of the resin in solid phase", .Underline = true, .ShownFor = 0},
    {.Role = Chosen, .Label = "Young's Modulus", .Parent = L"Resin", .Name = L"YoungModulusSolidPhaseNonUVFinished",
     .Kind = Stress, .Help = "The E-modulus of the resin in solid phase without any post cure", .Underline = true,
     .ShownFor = 0},
    {.Role = Chosen, .Label = "Maximal Tensile Strain", .Parent = L"Resin", .Name = L"TensileStrain",
     .Kind = Percent,
     .Help = "The maximal elastic deformation that Vorpex will allow the contact points to experience",
     .ShownFor = 0},
};

// Fields that a row leaves out take RowSpec's defaults, as Kind does on the four distance rows, so
// changing a default there alters rows in nearly all the tables. The designators must also follow
// the order of RowSpec's members (Kind, Units, Help, Tip, Image, Underline), or the row does not
// compile. The tip of No Support Offset gives the user a rule between two rows: with a border
// region of 1.0 mm, an offset of 1.5 mm fits and 0.8 mm does not. The table itself carries no
// limits, only this text.
const RowSpec kPointDistribution[] = {
    {.Label = "Interior Point Influence Region", .Parent = L"PointDistribution", .Name = L"PointInfluenceRegion",
     .Help = "A circular area of influence with user defined radius is assigned to each interior contact point.",
     .Image = "InfluenceRegion.png", .Underline = true},
    {.Label = "Border Point Influence Region", .Parent = L"PointDistribution",
     .Name = L"BorderPointInfluenceRegion",
     .Help = "A circular area of influence with user defined radius is assigned to each border contact point.",
     .Tip = "Border contact point should have a smaller radius of influence than interior contact points, "
            "because they must be able to withstand impinging recoater forces.",
     .Image = "InfluenceRegion.png", .Underline = true},
    {.Label = "No Support Offset", .Parent = L"PointDistribution", .Name = L"NoSupportOffset",
     .Help = "The overhang distance for which no support is needed.",
     .Tip = "The no support offset value should be greater than or equal to the border point influence "
            "region.\nIt has a large influence on the minimum self support angle: as the no support offset "
            "value is increased, the greater the distance between two supporting layers on an angled surface.",
     .Image = "NoSupportOffset.png", .Underline = true},
    {.Label = "XY Offset", .Parent = L"PointDistribution", .Name = L"XYOffset",
     .Help = "The distance between a border point and its closest border (applicable if possible).",
     .Image = "XYOffset.png", .Underline = true},
    {.Label = "Minimum Self Support Angle", .Parent = L"PointDistribution", .Name = L"MinimumSelfSupportAngle",
     .Kind = Number, .Units = "\u00B0", .Help = "The minimum angle for which the part is self supporting.",
     .Image = "MinimumSelfSupportAngle.png"},
};

// The tab lists the contact margin before the connection height, and the
// connection width before the close-to-part width.
const RowSpec kTopConnection[] = {
    {.Label = "Penetration Length", .Parent = L"TopConnection", .Name = L"Penetration",
     .Help = "The distance a contact point will penetrate into the surface of a part.",
     .Tip = "The penetration length does NOT account for z compensation.", .Image = "PenetrationLength.png",
     .Underline = true},
    {.Role = Grouping, .Label = "Contact Width", .Help = "The width of the part contact points",
     .Image = "ContactWidth.png"},
    {.Role = Child, .Label = "Interior Point", .Title = "Interior Point Contact Width", .Parent = L"TopConnection",
     .Name = L"InteriorPointContactWidth", .Help = "The width of the part contact points for interior points.",
     .Image = "PointContactWidth.png"},
    {.Role = Child, .Label = "Border Point", .Title = "Border Point Contact Width", .Parent = L"TopConnection",
     .Name = L"BorderPointContactWidth", .Help = "The width of the part contact for border points",
     .Image = "PointContactWidth.png"},
    {.Role = Child, .Label = "Anchor Point", .Title = "Anchor Point Contact Width", .Parent = L"TopConnection",
     .Name = L"AnchorContactWidth", .Help = "The width of the part contact points for anchor points.",
     .Image = "PointContactWidth.png", .Underline = true},
    {.Label = "Contact Margin", .Parent = L"TopConnection", .Name = L"ContactMargin",
     .Help = "The distance between the part surface and the contact point before it broadens to its "
             "connection width.",
     .Tip = "The contact margin does NOT account for z compensation.", .Image = "ContactMargin.png",
     .Underline = true},
    {.Label = "Horizontal Connection Height", .Parent = L"TopConnection", .Name = L"HorizontalConnectionHeight",
     .Help = "The height of the connections parallel to the platform", .Image = "HorizontalConnectionHeight.png",
     .Underline = true},
    {.Label = "Connection Width", .Parent = L"TopConnection", .Name = L"Width", .Help = "The connection width",
     .Image = "ConnectionWidth.png", .Underline = true},
    {.Label = "Close To Part Width", .Parent = L"TopConnection", .Name = L"CloseToPartWidth",
     .Help = "The width of the gusset in case no grid can be generated.", .Image = "CloseToPartWidth.png"},
};

// Penetration, ContactMargin and Width are also names in kTopConnection; only Parent separates the
// two sets. A row copied from there with its Parent unchanged would stand for the top value while
// showing on the bottom tab. Contact Width is one ordinary row here with a parameter of its own,
// whereas the top tab splits it into a Grouping row and three Child rows. The images have their
// own "Bottom" names, so replacing a picture of one tab leaves the other tab as it is.
const RowSpec kBottomConnection[] = {
    {.Label = "Penetration Length", .Parent = L"BottomConnection", .Name = L"Penetration",
     .Help = "The distance a contact point will penetrate into the surface of a part.",
     .Image = "PenetrationLengthBottom.png", .Underline = true},
    {.Label = "Contact Width", .Parent = L"BottomConnection", .Name = L"ContactWidth",
     .Help = "The width of the contact point where it touches the part.", .Image = "ContactWidthBottom.png",
     .Underline = true},
    {.Label = "Contact Margin", .Parent = L"BottomConnection", .Name = L"ContactMargin",
     .Help = "The distance between the part surface and the contact point before it broadens to its "
             "connection width.",
     .Image = "ContactMarginBottom.png", .Underline = true},
    {.Label = "Connection Width", .Parent = L"BottomConnection", .Name = L"Width",
     .Help = "The connection width.", .Image = "ConnectionWidthBottom.png"},
};

// Rich text: "<br />" breaks a line, "&rsquo;" is an apostrophe.
const RowSpec kGussetPreferences[] = {
    {.Label = "Gusset Preference Factor", .Parent = L"MConnectionTypeParameters",
     .Name = L"GussetPreferenceFactor", .Kind = Number,
     .Help = "A factor which reflect the amount of gussets versus the amount of connections to the "
             "platform.<br />Some value examples:<br />0 : gussets are not preferred. Gussets will be created "
             "only when it&rsquo;s not possible to create connections to platform<br />1 : 1-1 ratio: when the "
             "resin consumption is equally  using gussets or using connections to the platform, Vorpex will "
             "create gussets",
     .Tip = "The higher this value, the more gussets will be created and will result in more resin savings.",
     .Underline = true},
    {.Label = "Height Threshold", .Parent = L"MConnectionTypeParameters", .Name = L"PreferenceHeightTreshold",
     .Help = "A defined threshold z-height.<br />Above this z-height gussets are preferred.<br />Below this "
             "z-height gussets are not preferred.",
     .Underline = true},
    {.Label = "Maximum Gusset Offset", .Parent = L"MConnectionTypeParameters",
     .Name = L"MaxGussetOffsetMultipleOfDiamond", .Kind = Integer, .Units = "n.w",
     .Help = "The maximum overhang distance, expressed in the number of diamonds, for which gussets are "
             "preferred."},
};

// Units text of the two hull reduction rows, where the user types the exponent n and w is the
// diamond width. With a width of 1 mm, n = 3 allows diamonds up to 2^3 x 1 = 8 mm and n = 0 keeps
// them at 1 mm, so each step up doubles the limit. The text has a superscript n and a middle dot,
// which are not ASCII: code that reads it must decode it with the encoding the compiler uses for
// narrow strings.
constexpr const char* kPowerUnits = "2\u207F\u00B7w";

// The platform connection chooses which of its rows exist and show; its rows
// are underlined only while it has a single value (its combo box is then hidden).
const RowSpec kGrid[] = {
    {.Label = "Diamond Width", .Parent = L"Grid", .Name = L"DiamondWidth",
     .Help = "The width of the smallest diamonds that take make up the lattice body of the support structure",
     .Tip = "As the diamond width is increased, the flexibility of the supports is also increased.\nIf numerous "
            "connections originate from one grid point with high frequency, it is recommended to decrease the "
            "diamond width.",
     .Image = "Diamond Width.png", .Underline = true},
    {.Label = "Edge Width", .Parent = L"Grid", .Name = L"EdgeWidth", .Help = "The width of the diamond edges",
     .Tip = "As the edge width is increased, the support will increase in stiffness.\nStiffness is highly "
            "dependent upon support over-cure and thus a test build is recommended to obtain desired "
            "compressibility (for removal)",
     .Image = "Edge Width.png", .Underline = true},
    {.Label = "Edge Thickness", .Parent = L"Grid", .Name = L"EdgeThickness",
     .Help = "The thickness of the diamond edges", .Image = "Edge Thickness.png", .Underline = true},
    {.Label = "Diamond Angle", .Parent = L"Grid", .Name = L"DiamondAngle", .Kind = Number, .Units = "\u00B0",
     .Help = "The elevation angle of the diamonds", .Image = "Diamond Angle.png", .Underline = true},
    {.Label = "Column Height To Width Ratio", .Parent = L"Grid", .Name = L"ColumnHeightToWidthRatio",
     .Kind = Integer,
     .Help = "The column height to width ratio indicates the number of diamonds in a support column prior to "
             "widening of the grid and is the product of user defined integer n with the diamond width (n x w)",
     .Tip = "Recommended value = 7, the default", .Image = "Column Height To Width Ratio.png",
     .Underline = true},
    {.Role = Grouping, .Label = "Hull reduction level", .Title = "Hull Reduction Level",
     .Help = "The hull reduction level increases the size of the diamond perforations to save material when "
             "growing down to the platform"},
    {.Role = Child, .Label = "Outer Hull", .Title = "Outer Hull Reduction Level", .Parent = L"Grid",
     .Name = L"HullReductionPower2MultipleOfDiamond", .Kind = Integer, .Units = kPowerUnits,
     .Help = "The outer hull reduction is defined by the maximum allowed diamond width used to create the "
             "exterior wall of the support and is calculated by multiplying the diamond width with the "
             "exponentiation of base 2 and user defined exponent n: maximum allowed diamond width = 2^n x "
             "diamond width",
     .Tip = "As the outer hull reduction level is raised, the flexibility of the support is increased and the "
            "resin flow is improved",
     .Image = "Outer Hull Reduction Level.png"},
    {.Role = Child, .Label = "Inner Hull", .Title = "Inner Hull Reduction Level", .Parent = L"Grid",
     .Name = L"InnerHullReductionPower2MultipleOfDiamond", .Kind = Integer, .Units = kPowerUnits,
     .Help = "The inner hull reduction is defined by the maximum allowed diamond width used to create the inner "
             "structure of the support and is calculated by multiplying the diamond width with the "
             "exponentiation of base 2 and user defined exponent n: maximum allowed diamond width = 2^n x "
             "diamond width",
     .Tip = "As the inner hull reduction level is raised, the flexibility of the support is increased and the "
            "resin flow is improved",
     .Image = "Inner Hull Reduction Level.png", .Underline = true},
    {.Label = "Margin To Part", .Parent = L"Grid", .Name = L"MarginToPart",
     .Help = "The region around the part in which the support structure is not desired (applicable if "
             "possible).",
     .Image = "Margin To Part.png", .Underline = true},
    {.Label = "Maximum Offset Around Part", .Parent = L"Grid",
     .Name = L"MaxOffsetAroundPartMultipleOfHalfDiamondWidth", .Kind = AutoOrInteger, .Units = "n.w/2",
     .Help = "The maximum offset around part sets the outer boundary within which supports will be generated by "
             "offsetting off of the existing structure of a part.\nThe default is set to -1, which grants "
             "Vorpex freedom to determine the necessary offset.",
     .Tip = "We recommend utilizing the default value of -1 as Vorpex will automatically try to limit the offset "
            "for optimal results",
     .Image = "Maximum Offset Around Part.png", .Underline = true},
    {.Label = "Rotation Around Z", .Parent = L"Grid", .Name = L"RotationAroundZ", .Kind = Number,
     .Units = "\u00B0",
     .Help = "The angle around the z axis by which the support grid is rotated relative to the platform.",
     .Tip = "Especially with viscous, ceramic materials or a hard recoater, it is recommended to give a rotation "
            "to the support structure.\nThen, the recoater will exert less forces on the grid structure.",
     .Image = "Rotation Around Z.png", .Underline = true},
    {.Label = "Minimize Perforations", .Parent = L"Grid", .Name = L"MinimizePerforations", .Kind = Boolean,
     .Help = "Minimize perforations will completely remove the perforations of the outer hull.",
     .Tip = "The perforations facilitate improved resin flow.", .Image = "Minimize Perforations.png",
     .Underline = true},
    {.Role = Chooser, .Label = "Platform Connection", .Parent = L"Grid", .Name = L"FoundationType",
     .Kind = Choice, .Help = "The foundation is that part of the support between the platform and the support grid",
     .LockGated = false, .Items = kPlatformConnections},
    {.Role = Chosen, .Label = "Baseplate Height", .Parent = L"Grid", .Name = L"BaseplateHeight",
     .Help = "The height of the baseplate.", .Underline = true, .LockGated = false, .ShownFor = 1},
    {.Role = Chosen, .Label = "Baseplate Offset", .Parent = L"Grid", .Name = L"BaseplateOffset",
     .Help = "By default (set to zero), the baseplate shall reflect the hull of the grid. Extra offset can be "
             "applied, to widen the baseplate.",
     .Underline = true, .LockGated = false, .ShownFor = 1},
    {.Role = Chosen, .Label = "Baseplate Margin", .Parent = L"Grid", .Name = L"BaseplateMargin",
     .Help = "A margin to keep between the baseplate and a part, when the latter is close to the platform.",
     .LockGated = false, .ShownFor = 1},
    {.Role = Chosen, .Label = "Maximum Foundation Height", .Parent = L"Grid", .Name = L"MaxFoundationHeight",
     .Help = "The maximum height of the foundation.", .Image = "Maximum Foundation Height.png",
     .Underline = true, .LockGated = false, .ShownFor = 2},
    {.Role = Chosen, .Label = "Maximum Foundation Notch Height", .Parent = L"Grid",
     .Name = L"MaxFoundationNotchHeight",
     .Help = "The maximum height of the openings (notches) in the foundation.",
     .Image = "Maximum Foundation Notch Height.png", .Underline = true, .LockGated = false, .ShownFor = 2},
    {.Role = Chosen, .Label = "Rigid Foundation Start", .Parent = L"Grid", .Name = L"RigidFoundationStart",
     .Kind = Boolean,
     .Help = "Reinforced wall supports will be added to the foundation to further anchor the support foundation "
             "to the platform",
     .Image = "Rigid Foundation Start.png", .LockGated = false, .ShownFor = 2},
};

// The tab draws on two parents: StlInput for the first two rows and SliceOutput for the three
// output settings. Sli Resolution and Cli Unit Size express fineness in opposite ways, units per
// length and length per unit: 200 units/mm is as fine as a unit size of 1 / 200 = 0.005 mm. In
// both, 0.0 asks for a calculated value, so zero has to stay a possible entry. Their help texts
// use "<br />", which breaks a line only when shown as rich text; shown as plain text, the tag
// itself would appear.
const RowSpec kSlicing[] = {
    {.Label = "Layer Thickness", .Parent = L"StlInput", .Name = L"LayerThickness",
     .Help = "The thickness of the layers the machine will use during a build.", .Underline = true},
    {.Label = "Slice Position", .Parent = L"StlInput", .Name = L"SlicePosition", .Kind = Choice,
     .Help = "The slice position sets the position of the layer's contour within a slice.",
     .Tip = "Selection of top, middle or bottom will depend on the slicing software of the machine.",
     .Underline = true, .Items = kSlicePositions},
    {.Label = "Sli Resolution", .Parent = L"SliceOutput", .Name = L"SliResolution", .Kind = Resolution,
     .Help = "The resolution of Sli output files as the number of integer units in one length unit (for example "
             "200 units/mm).<br /> An optimal value is calculated and chosen if a value of 0.0 is entered. <br /> "
             "(Only used when not deducible from input, e.g. stl, slc)",
     .Underline = true},
    {.Label = "Cli Unit Size", .Parent = L"SliceOutput", .Name = L"CliUnitSize",
     .Help = "The size of integer units of Cli output files.<br /> An optimal value is calculated and chosen if "
             "a value of 0.0 is entered.<br /> (Only used when not deducible from input, e.g. stl, slc)",
     .Underline = true},
    {.Label = "Slc Force SUPPORT Type", .Parent = L"SliceOutput", .Name = L"SlcForceSUPPORTType",
     .Kind = Boolean,
     .Help = "NOT recommended for most use cases. Results in non-compliant SLC output for specific old machine "
             "types."},
};

// Has to follow the tables, since each entry takes a table's address and length. The length comes
// from the array type, so adding or removing a row needs no change here. A new tab does need an
// entry: without one the code still compiles, but callers that walk all tabs miss its rows. No row
// is copied; kAllTabs[6][0] is the same Diamond Width object as GridRows()[0].
const std::span<const RowSpec> kAllTabs[] = {kMachine,          kMaterial,          kPointDistribution,
                                             kTopConnection,    kBottomConnection,  kGussetPreferences,
                                             kGrid,             kSlicing};

}  // namespace

// The array converts to a span that carries its length, here 15 rows: three ordinary ones, the
// chooser and eleven that depend on it. The rows are const, so anything that changes while the
// editor runs, such as a row's current value or visibility, has to be kept by the caller.
std::span<const RowSpec> MachineRows() { return kMachine; }
// Material Type turns LockGated off for itself only; the four resin rows leave it at RowSpec's
// default. In GridRows the chooser and all its dependent rows turn it off, so a chooser's setting
// does not carry over to its rows and each row has to state its own.
std::span<const RowSpec> MaterialRows() { return kMaterial; }
std::span<const RowSpec> PointDistributionRows() { return kPointDistribution; }
// Nine rows but eight parameters: Contact Width is a Grouping row without Parent and Name, so a
// caller that looks up parameters has to check Role first. No field of the three Child rows names
// their group; only their place straight after it links them, and a row moved in between would
// break that run. Each Child row also sets Title, because a label such as "Border Point" does not
// say by itself which value is meant.
std::span<const RowSpec> TopConnectionRows() { return kTopConnection; }
std::span<const RowSpec> BottomConnectionRows() { return kBottomConnection; }
// Maximum Gusset Offset is a count of diamonds, not a length: 3 with a diamond width of 2 mm means
// 3 x 2 = 6 mm. Its real size therefore changes with the diamond width, which is edited on the
// grid tab. Height Threshold, in contrast, is a z-height of its own.
std::span<const RowSpec> GussetPreferencesRows() { return kGussetPreferences; }
// Several of the 19 rows are multiples of Diamond Width, so editing that one row also changes what
// they amount to. With a width of 2 mm, a column ratio of 7 gives 7 x 2 = 14 mm before the grid
// widens, and a maximum offset of 3 counts half widths, 3 x 2 / 2 = 3 mm. The offset also accepts
// -1, which is no length but leaves the choice to Vorpex; its kind is AutoOrInteger, where the
// other whole numbers are Integer.
std::span<const RowSpec> GridRows() { return kGrid; }
std::span<const RowSpec> SlicingRows() { return kSlicing; }

// The outer span goes over the tabs and each inner one over a tab's rows, 65 in all. No Parent and
// Name pair occurs twice among them, so the pair can serve as a key across tabs; the two Grouping
// rows have neither and must be left out of such a lookup. A tab's index is just its place in
// kAllTabs and shifts when an entry is inserted before it.
std::span<const std::span<const RowSpec>> AllTabRows() { return kAllTabs; }

}  // namespace VorpexGUI::detail
