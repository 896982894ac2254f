// The parameter document through in-memory stand-ins of the library's reader
// and writer: value texts, the exact document, the reader's rules.

#include "documents/SAXReader.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/SAXValue.h"
#include "parameters/tests/support/DocumentFakes.h"
#include "parameters/tests/support/ParameterTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace Vorpex {
namespace {

using P = VyrVorpexParameters;

// Cuts every wide character down to a char, which is enough for the ASCII texts of the rows; it
// feeds trace messages only.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Switches the process to a locale with a decimal comma for the life of the object.
class CommaLocale {
 public:
  // setlocale with a null name queries without changing anything. Its result is copied into a
  // string because a later setlocale call may overwrite the returned buffer.
  CommaLocale() : m_OldC(std::setlocale(LC_ALL, nullptr)), m_OldCpp(std::locale()) {
    // The same locale has different names on different systems, so several are tried. Being
    // accepted is not enough: the decimal point must really be a comma, or the tests would prove
    // nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"}) {
      if (std::setlocale(LC_ALL, name) == nullptr) continue;
      if (std::strcmp(std::localeconv()->decimal_point, ",") != 0) continue;
      // The C and C++ locales are separate settings, so both are switched; code under test could
      // lean on either.
      std::locale::global(std::locale(name));
      m_Active = true;
      return;
    }
    // A candidate may have been set and then turned down for its decimal point, so the C locale is
    // put back before giving up.
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  ~CommaLocale() {
    // The C++ locale goes first because installing a named one also sets the C locale; the line
    // after it then has the last word.
    std::locale::global(m_OldCpp);
    std::setlocale(LC_ALL, m_OldC.c_str());
  }
  // False when no candidate fitted. The value-text test expects true, so a machine without such a
  // locale fails instead of passing for the wrong reason.
  bool Active() const { return m_Active; }

 private:
  std::string m_OldC;
  std::locale m_OldCpp;
  bool m_Active = false;
};

// ------------------------------------------------------------ value texts

TEST(ParameterValueText, TextsIgnoreTheProcessLocale) {
  CommaLocale comma;
  EXPECT_TRUE(comma.Active()) << "no decimal-comma locale installed";
  // 17 significant digits show that the double nearest to 0.2 is slightly larger, hence the
  // trailing 01. A value that is exact, such as 8 or -2100.5, stays short because general notation
  // drops trailing zeros.
  EXPECT_EQ(ValueText(0.2), L"0.20000000000000001 ");
  EXPECT_EQ(ValueText(8.0), L"8 ");
  EXPECT_EQ(ValueText(1.12), L"1.1200000000000001 ");
  EXPECT_EQ(ValueText(-2100.5), L"-2100.5 ");
  EXPECT_EQ(ValueText(1e-7), L"9.9999999999999995e-08 ");
  // Eight digits of the float hide its rounding error, so 0.1f stays "0.1". Going through the
  // double overload would give 17 digits and a different text.
  EXPECT_EQ(ValueText(0.1f), L"0.1 ");
  EXPECT_EQ(ValueText(0.123456789f), L"0.12345679 ");
  // The braced types choose the overload under test, and the largest int32_t and uint16_t show
  // that no digits are lost.
  EXPECT_EQ(ValueText(int32_t{2147483647}), L"2147483647 ");
  EXPECT_EQ(ValueText(int32_t{-1}), L"-1 ");
  EXPECT_EQ(ValueText(uint16_t{65535}), L"65535 ");
  EXPECT_EQ(ValueText(uint32_t{16}), L"16 ");
  EXPECT_EQ(ValueText(true), L"true ");
  EXPECT_EQ(ValueText(false), L"false ");
  double d = 0;
  EXPECT_TRUE(ParseValueText(L"0.5 ", d));
  EXPECT_EQ(d, 0.5);
  // Refused although the active locale writes its decimals this way: the stored format has one
  // decimal sign, the point.
  EXPECT_FALSE(ParseValueText(L"0,5", d));
  float f = 0;
  EXPECT_TRUE(ParseValueText(L"1.25e-2", f));
  EXPECT_EQ(f, 1.25e-2f);
}

// One text read as each type: the value when accepted, nothing when refused.
struct ParseRow {
  const wchar_t* Text;
  ParameterType Type;
  bool Accepted;
  // A double holds every accepted value of the table exactly, the int32_t and float ones included,
  // so one column serves all types.
  double Value;  // when accepted
};

TEST(ParameterValueText, ParsedTextsAndRefusals) {
  using T = ParameterType;
  // The rows sit mostly at edges. 1e-400 is too small for a double and is accepted as 0, while
  // 1e999 is too large and refused. 1e39 would fit a double but not a float. 2147483648 is one
  // above the int32_t range, and 65536 one above uint16_t. For a bool, an unknown word counts as
  // false, but a blank text is refused.
  const ParseRow rows[] = {
      {L"0.20000000000000001 ", T::Double, true, 0.2},
      {L" 8\n", T::Double, true, 8},
      {L"-1.5e3", T::Double, true, -1500},
      {L".5", T::Double, true, 0.5},
      {L"5.", T::Double, true, 5},
      {L"1e-400", T::Double, true, 0},
      {L"", T::Double, false, 0},
      {L"   ", T::Double, false, 0},
      {L"abc", T::Double, false, 0},
      {L"12abc", T::Double, false, 0},
      {L"0,5", T::Double, false, 0},
      {L"1 2", T::Double, false, 0},
      {L"0x10", T::Double, false, 0},
      {L"nan", T::Double, false, 0},
      {L"-1.#IND", T::Double, false, 0},
      {L"1.#INF", T::Double, false, 0},
      {L"inf", T::Double, false, 0},
      {L"1e999", T::Double, false, 0},
      {L"e5", T::Double, false, 0},
      {L"1e", T::Double, false, 0},
      {L"0.12345679 ", T::Float, true, static_cast<double>(0.12345679f)},
      {L"1e39", T::Float, false, 0},
      {L"NaN", T::Float, false, 0},
      {L"7 ", T::Int32, true, 7},
      {L"-2147483648", T::Int32, true, -2147483648.0},
      {L"+3", T::Int32, true, 3},
      {L"2147483648", T::Int32, false, 0},
      {L"7.5", T::Int32, false, 0},
      {L"99999999999999999999999", T::Int32, false, 0},
      {L"", T::Int32, false, 0},
      {L"65535 ", T::UInt16, true, 65535},
      {L"65536", T::UInt16, false, 0},
      {L"-1", T::UInt16, false, 0},
      {L"true ", T::Bool, true, 1},
      {L"YES", T::Bool, true, 1},
      {L"1", T::Bool, true, 1},
      {L"false ", T::Bool, true, 0},
      {L"maybe", T::Bool, true, 0},
      {L" ", T::Bool, false, 0},
  };
  for (const ParseRow& row : rows) {
    SCOPED_TRACE(Narrow(row.Text));
    // The type of the sentinel picks the ParseValueText overload. The value starts as the
    // sentinel, so a refused text that still wrote something shows up as a difference.
    const auto check = [&](auto sentinel) {
      auto value = sentinel;
      EXPECT_EQ(ParseValueText(row.Text, value), row.Accepted);
      if (row.Accepted) {
        EXPECT_EQ(static_cast<double>(value), row.Value);
      } else {
        EXPECT_EQ(value, sentinel) << "a refused text changed the value";
      }
    };
    switch (row.Type) {
      case T::Double: check(42.0); break;
      case T::Float: check(42.0f); break;
      case T::Int32: case T::Enum: check(int32_t{42}); break;
      case T::UInt16: check(uint16_t{42}); break;
      // A bool has no third value to serve as a sentinel, so both are tried. Starting from true
      // alone, a "true " that was accepted but never stored would go unnoticed.
      case T::Bool: check(true); check(false); break;
    }
  }
  // The uint32_t overload is checked apart from the rows. Starting at 9 shows that 16 was stored,
  // and 16 surviving the refused "-1" shows that a refusal leaves the value alone.
  uint32_t version = 9;
  EXPECT_TRUE(ParseValueText(L"16 ", version));
  EXPECT_EQ(version, 16u);
  EXPECT_FALSE(ParseValueText(L"-1", version));
  EXPECT_EQ(version, 16u);
}

// ------------------------------------------------------------ the document

std::string Write(const P& set, bool forceConversion, bool* ok = nullptr) {
  // The order matters: Begin opens the document, the output object writes the set into it, and End
  // yields the finished text. The flag of WriteParameters is handed out just when the caller
  // passes a pointer.
  testing::PlainTextSAXWriter writer;
  writer.Begin();
  VyrVorpexParametersOutputFile output(set, writer, forceConversion);
  const bool written = output.WriteParameters();
  if (ok != nullptr) *ok = written;
  return writer.End();
}

// Kept apart from the body so the expected document can be joined from both parts; the blank
// before the closing question mark belongs to the exact text.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// The document of a fresh set, element by element as the file format gives it.
const char kDefaultDocument[] =
    "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>"
    "<Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
    "<Machine><Type>SLA</Type><LaserBeamDiameter>0.20000000000000001 </LaserBeamDiameter>"
    "<MaxRecoaterLoadDistribution>5 </MaxRecoaterLoadDistribution>"
    "<MaxSuctionPressure>10 </MaxSuctionPressure>"
    "<BuildEnvelope><PlatformShape>Rectangular</PlatformShape>"
    "<RectangularBuildEnvelope><MinX>0 </MinX><MaxX>2100 </MaxX><MinY>0 </MinY><MaxY>710 </MaxY>"
    "<MinZ>0 </MinZ><MaxZ>800 </MaxZ></RectangularBuildEnvelope>"
    "<CircularBuildEnvelope><Radius>250 </Radius><CenterX>250 </CenterX><CenterY>250 </CenterY>"
    "<MinZ>0 </MinZ><MaxZ>500 </MaxZ></CircularBuildEnvelope></BuildEnvelope></Machine>"
    "<Material><Type>Resin</Type><Resin><DensityLiquidPhase>1.1200000000000001 </DensityLiquidPhase>"
    "<DensitySolidPhase>1.3 </DensitySolidPhase>"
    "<YoungModulusSolidPhaseNonUVFinished>1200 </YoungModulusSolidPhaseNonUVFinished>"
    "<TensileStrain>0.01 </TensileStrain></Resin><Powder></Powder></Material>"
    "<PointDistribution><PointInfluenceRegion>3 </PointInfluenceRegion>"
    "<BorderPointInfluenceRegion>1.5 </BorderPointInfluenceRegion><NoSupportOffset>2 </NoSupportOffset>"
    "<XYOffset>0.29999999999999999 </XYOffset><MinimumSelfSupportAngle>30 </MinimumSelfSupportAngle>"
    "</PointDistribution>"
    "<TopConnection><Penetration>0.5 </Penetration>"
    "<InteriorPointContactWidth>0.14999999999999999 </InteriorPointContactWidth>"
    "<BorderPointContactWidth>0.25 </BorderPointContactWidth><AnchorContactWidth>0.5 </AnchorContactWidth>"
    "<HorizontalConnectionHeight>0.20000000000000001 </HorizontalConnectionHeight>"
    "<ContactMargin>0.20000000000000001 </ContactMargin><CloseToPartWidth>0.5 </CloseToPartWidth>"
    "<Width>1 </Width></TopConnection>"
    "<BottomConnection><Penetration>0.5 </Penetration><ContactWidth>0.29999999999999999 </ContactWidth>"
    "<ContactMargin>0.20000000000000001 </ContactMargin><Width>1 </Width></BottomConnection>"
    "<MConnectionTypeParameters><GussetPreferenceFactor>0 </GussetPreferenceFactor>"
    "<PreferenceHeightTreshold>0 </PreferenceHeightTreshold>"
    "<MaxGussetOffsetMultipleOfDiamond>0 </MaxGussetOffsetMultipleOfDiamond></MConnectionTypeParameters>"
    "<Grid><DiamondWidth>8 </DiamondWidth><DiamondAngle>45 </DiamondAngle><EdgeWidth>1 </EdgeWidth>"
    "<EdgeThickness>1 </EdgeThickness><ColumnHeightToWidthRatio>7 </ColumnHeightToWidthRatio>"
    "<InnerHullReductionPower2MultipleOfDiamond>2 </InnerHullReductionPower2MultipleOfDiamond>"
    "<HullReductionPower2MultipleOfDiamond>1 </HullReductionPower2MultipleOfDiamond>"
    "<MarginToPart>1.5 </MarginToPart>"
    "<MaxOffsetAroundPartMultipleOfHalfDiamondWidth>2147483647 "
    "</MaxOffsetAroundPartMultipleOfHalfDiamondWidth>"
    "<RotationAroundZ>0 </RotationAroundZ><MinimizePerforations>false </MinimizePerforations>"
    "<FoundationType>Grid</FoundationType><MaxFoundationHeight>8 </MaxFoundationHeight>"
    "<MaxFoundationNotchHeight>4 </MaxFoundationNotchHeight>"
    "<RigidFoundationStart>false </RigidFoundationStart><BaseplateHeight>0.5 </BaseplateHeight>"
    "<BaseplateOffset>0 </BaseplateOffset><BaseplateMargin>1.5 </BaseplateMargin></Grid>"
    "<StlInput><LayerThickness>0.125 </LayerThickness><SlicePosition>Top</SlicePosition></StlInput>"
    "<SliceOutput><SliResolution>0 </SliResolution><CliUnitSize>0 </CliUnitSize>"
    "<SlcForceSUPPORTType>false </SlcForceSUPPORTType></SliceOutput>"
    "</VorpexParameterFile></vyr:ProjectFile>";

TEST(ParameterDocument, DefaultsGiveTheExactDocument) {
  // Held for the whole test so that a number formatted through the locale would show a comma in
  // the document.
  CommaLocale comma;
  bool ok = false;
  // Marks are requested here, yet the expected text holds none, because no record of a fresh set
  // carries one.
  EXPECT_EQ(Write(P(), true, &ok), std::string(kDeclaration) + kDefaultDocument);
  EXPECT_TRUE(ok);
}

TEST(ParameterDocument, EveryRecordRoundTripsWithItsMark) {
  P source = testing::DistinctSet();
  // Written with marks, since the loop below also compares ForceConversion of every record.
  const std::string xml = Write(source, true);
  EXPECT_NE(xml.find("<Type>DSLA</Type>"), std::string::npos) << "the writer writes what the set holds";

  // The input object fills the set it is given, so the results are read from loaded afterwards.
  P loaded;
  VyrVorpexParametersInputFile input(loaded);
  testing::PlainTextSAXReader().ReadText(xml, input);
  EXPECT_TRUE(input.Recognised());
  EXPECT_TRUE(input.RejectedTexts().empty());
  EXPECT_EQ(loaded.Version, CurrentParameterFileVersion);
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(testing::RecordName(d));
    // Visiting two sets at once hands the lambda the same record of both. The value type changes
    // from record to record, so the machine type is recognised by its address, compared as a plain
    // const void pointer.
    VisitRecord(
        d,
        [&](auto& got, auto& sent) {
          // Machine/Type is locked at SLA in every set: it keeps its value.
          if (&got == static_cast<const void*>(&loaded.Machine.Type)) {
            EXPECT_EQ(got.Value, 0);
          } else {
            EXPECT_EQ(got.Value, sent.Value);
          }
          // Holds for the locked machine type as well: being present in the document marks a
          // record set even when its value is not taken.
          EXPECT_EQ(got.IsSet, 1);
          EXPECT_EQ(got.ForceConversion, sent.ForceConversion);
        },
        loaded, source);
  }
  // Written again, the loaded set gives the same text (Type aside).
  source.Machine.Type.Value = 0;
  EXPECT_EQ(Write(loaded, true), Write(source, true));
}

TEST(ParameterDocument, ForceConversionMarksOnlyOnRequest) {
  P set;
  // One number and one enumeration are marked, because their texts take different forms in the
  // document.
  set.Grid.DiamondWidth.ForceConversion = 1;
  set.Machine.PlatformShape.ForceConversion = 1;
  const std::string marked = Write(set, true);
  EXPECT_NE(marked.find("<DiamondWidth ForceConversion=\"true \">8 </DiamondWidth>"), std::string::npos);
  EXPECT_NE(marked.find("<PlatformShape ForceConversion=\"true \">Rectangular</PlatformShape>"),
            std::string::npos);
  // Counts every occurrence of the word. A mark stands in the opening tag alone, so two marked
  // records must give exactly two, and a stray mark on any other element would raise the count.
  size_t count = 0;
  for (size_t at = marked.find("ForceConversion"); at != std::string::npos;
       at = marked.find("ForceConversion", at + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  // The records are still marked in the set; the argument alone keeps the attribute out.
  EXPECT_EQ(Write(set, false).find("ForceConversion"), std::string::npos);
}

TEST(ParameterDocument, EnumerationWithoutANameIsLeftOut) {
  P set;
  // 5 and -1 lie beyond either end of the names, so an index check on one side only would be
  // caught.
  set.Machine.PlatformShape.Value = 5;
  set.StlInput.SlicePosition.Value = -1;
  const std::string xml = Write(set, false);
  EXPECT_EQ(xml.find("PlatformShape"), std::string::npos);
  EXPECT_EQ(xml.find("SlicePosition"), std::string::npos);
  // The envelope follows its parent directly, so the nameless element left neither an empty tag
  // nor a gap, and writing went on after it.
  EXPECT_NE(xml.find("<BuildEnvelope><RectangularBuildEnvelope>"), std::string::npos);
}

TEST(ParameterDocument, RefusedWritesAreReported) {
  P set;
  testing::PlainTextSAXWriter writer;
  writer.Begin();
  // Just the returned flag matters here, so the text is never fetched with End.
  writer.FailWrites();
  VyrVorpexParametersOutputFile output(set, writer, false);
  EXPECT_FALSE(output.WriteParameters());
}

// ------------------------------------------------------------ reader rules

using testing::Document;

struct ReaderRow {
  const char* Case;
  std::function<void(P&)> Prepare;  // on a fresh set before reading; may be empty
  // Document puts the surrounding elements around this text, so a row holds nothing but the groups
  // it needs.
  std::string Content;              // inside VorpexParameterFile
  std::function<void(const P&)> Check;
  // Compared for equality, so a text refused without being expected fails the row as well.
  size_t Rejected;  // lines expected in RejectedTexts
};

// Each row runs on a fresh set, so a value it does not mention is the default: diamond width 8,
// edge width 1, foundation type 2. An empty pair of braces in second place means there is nothing
// to prepare.
const ReaderRow kReaderRows[] = {
    {"value above the maximum becomes the maximum", {},
     "<Machine><LaserBeamDiameter>250 </LaserBeamDiameter></Machine>",
     [](const P& p) {
       // A limited value still counts as read: 250 becomes 100, the record is marked set, and no
       // rejected line is expected.
       EXPECT_EQ(p.Machine.LaserBeamDiameter.Value, 100);
       EXPECT_EQ(p.Machine.LaserBeamDiameter.IsSet, 1);
     },
     0},
    {"value below the minimum becomes the minimum", {},
     "<Grid><DiamondAngle>10</DiamondAngle><ColumnHeightToWidthRatio>-3</ColumnHeightToWidthRatio></Grid>",
     [](const P& p) {
       // 10 comes back as 45, so the limit of the record is stricter than the 15 degrees the
       // consistency check asks for.
       EXPECT_EQ(p.Grid.DiamondAngle.Value, 45);
       EXPECT_EQ(p.Grid.ColumnHeightToWidthRatio.Value, 5);
     },
     0},
    {"float and uint16 records are limited too", {},
     "<SliceOutput><CliUnitSize>2.5</CliUnitSize><SliResolution>400</SliResolution></SliceOutput>",
     [](const P& p) {
       // 2.5 is pulled down to 1, while the 400 beside it lies within its limits and passes
       // unchanged.
       EXPECT_EQ(p.SliceOutput.CliUnitSize.Value, 1.0f);
       EXPECT_EQ(p.SliceOutput.SliResolution.Value, 400);
     },
     0},
    {"a whole number beyond its type is limited to the range", {},
     "<SliceOutput><SliResolution>70000</SliResolution></SliceOutput>"
     "<Grid><ColumnHeightToWidthRatio>-99999999999</ColumnHeightToWidthRatio></Grid>",
     [](const P& p) {
       // ParseValueText refuses such a text for a uint16_t, but the reader goes further: 70000
       // becomes 65535 and is not reported as rejected. In the same way -99999999999 ends at the
       // minimum, 5.
       EXPECT_EQ(p.SliceOutput.SliResolution.Value, 65535);
       EXPECT_EQ(p.SliceOutput.SliResolution.IsSet, 1);
       EXPECT_EQ(p.Grid.ColumnHeightToWidthRatio.Value, 5);
     },
     0},
    {"a locked record keeps its value but is marked set",
     [](P& p) { p.Grid.DiamondWidth.Locked = 1; },
     "<Grid><DiamondWidth>20 </DiamondWidth></Grid>",
     [](const P& p) {
       EXPECT_EQ(p.Grid.DiamondWidth.Value, 8);
       EXPECT_EQ(p.Grid.DiamondWidth.IsSet, 1);
     },
     0},
    {"machine type stays SLA", {}, "<Machine><Type>DSLA</Type></Machine>",
     [](const P& p) {
       EXPECT_EQ(p.Machine.Type.Value, 0);
       EXPECT_EQ(p.Machine.Type.IsSet, 1);
     },
     0},
    {"enumeration names are case-sensitive", {},
     "<Machine><BuildEnvelope><PlatformShape>circular</PlatformShape></BuildEnvelope></Machine>"
     "<StlInput><SlicePosition>Middle </SlicePosition></StlInput>",
     [](const P& p) {
       // "circular" differs in case and "Middle " ends in a blank. A name without a match leaves
       // the value and IsSet alone and, unlike a bad number, adds no rejected line.
       EXPECT_EQ(p.Machine.PlatformShape.Value, 0);
       EXPECT_EQ(p.Machine.PlatformShape.IsSet, 0);
       EXPECT_EQ(p.StlInput.SlicePosition.Value, 0);
       EXPECT_EQ(p.StlInput.SlicePosition.IsSet, 0);
     },
     0},
    {"an exact enumeration name is taken", {},
     "<Machine><BuildEnvelope><PlatformShape>Circular</PlatformShape></BuildEnvelope></Machine>"
     "<Material><Type>Powder</Type></Material><Grid><FoundationType>Baseplate</FoundationType></Grid>",
     [](const P& p) {
       EXPECT_EQ(p.Machine.PlatformShape.Value, 1);
       EXPECT_EQ(p.Machine.PlatformShape.IsSet, 1);
       EXPECT_EQ(p.Material.Type.Value, 1);
       EXPECT_EQ(p.Grid.FoundationType.Value, 1);
     },
     0},
    {"legacy EnableFoundation false gives None", {},
     "<Grid><EnableFoundation>false </EnableFoundation></Grid>",
     [](const P& p) {
       // 0 stands for None, 1 for Baseplate and 2 for Grid. The default is already 2, so "false"
       // is the word that shows a change without preparation.
       EXPECT_EQ(p.Grid.FoundationType.Value, 0);
       EXPECT_EQ(p.Grid.FoundationType.IsSet, 1);
     },
     0},
    {"legacy EnableFoundation true gives Grid, its mark ignored",
     [](P& p) { p.Grid.FoundationType.Value = 1; },
     "<Grid><EnableFoundation ForceConversion=\"true\">TRUE</EnableFoundation></Grid>",
     [](const P& p) {
       // The row starts from 1 because the default equals the expected 2, which would hide an
       // element that was never read. The mark on the legacy element must not reach
       // FoundationType.
       EXPECT_EQ(p.Grid.FoundationType.Value, 2);
       EXPECT_EQ(p.Grid.FoundationType.ForceConversion, 0);
     },
     0},
    {"legacy EnableFoundation leaves a locked FoundationType",
     [](P& p) { p.Grid.FoundationType.Locked = 1; },
     "<Grid><EnableFoundation>false</EnableFoundation></Grid>",
     [](const P& p) {
       // "false" would give 0; the lock keeps 2, and the record is still marked set.
       EXPECT_EQ(p.Grid.FoundationType.Value, 2);
       EXPECT_EQ(p.Grid.FoundationType.IsSet, 1);
     },
     0},
    {"EnableFoundation then FoundationType: the last counts", {},
     "<Grid><EnableFoundation>false</EnableFoundation><FoundationType>Baseplate</FoundationType></Grid>",
     [](const P& p) { EXPECT_EQ(p.Grid.FoundationType.Value, 1); }, 0},
    {"FoundationType then EnableFoundation: the last counts", {},
     "<Grid><FoundationType>Baseplate</FoundationType><EnableFoundation>false</EnableFoundation></Grid>",
     [](const P& p) { EXPECT_EQ(p.Grid.FoundationType.Value, 0); }, 0},
    {"a repeated element: the last counts", {},
     "<Grid><DiamondWidth>5</DiamondWidth></Grid><Grid><DiamondWidth>6</DiamondWidth></Grid>"
     "<Grid><DiamondWidth>7</DiamondWidth><DiamondWidth>9.5</DiamondWidth></Grid>",
     [](const P& p) { EXPECT_EQ(p.Grid.DiamondWidth.Value, 9.5); }, 0},
    {"element order does not matter", {},
     "<SliceOutput><SlcForceSUPPORTType>yes</SlcForceSUPPORTType></SliceOutput>"
     "<Version><ParameterFileVersion>15 </ParameterFileVersion></Version>"
     "<Machine><BuildEnvelope><CircularBuildEnvelope><MaxZ>7</MaxZ></CircularBuildEnvelope>"
     "<RectangularBuildEnvelope><MaxZ>9</MaxZ></RectangularBuildEnvelope></BuildEnvelope></Machine>",
     [](const P& p) {
       EXPECT_TRUE(p.SliceOutput.SlcForceSUPPORTType.Value);
       EXPECT_EQ(p.Version, 15u);
       // Both envelopes have a MaxZ leaf, so the value must follow the enclosing element: 7 goes
       // to the circular one and 9 to the rectangular one, though they come in reverse order here.
       EXPECT_EQ(p.Machine.CircularBuildEnvelope.MaxZ.Value, 7);
       EXPECT_EQ(p.Machine.RectangularBuildEnvelope.MaxZ.Value, 9);
     },
     0},
    {"force-conversion words",
     [](P& p) {
       // These three start marked, so the row can tell a word that clears the mark ("false ",
       // "maybe") from an empty attribute that leaves it.
       p.Grid.EdgeWidth.ForceConversion = 1;
       p.Grid.MarginToPart.ForceConversion = 1;
       p.Grid.EdgeThickness.ForceConversion = 1;
     },
     "<Grid><DiamondWidth ForceConversion=\"true \">8</DiamondWidth>"
     "<DiamondAngle ForceConversion=\"Yes\">45</DiamondAngle>"
     "<EdgeWidth ForceConversion=\"false \">1</EdgeWidth>"
     "<MarginToPart ForceConversion=\"maybe\">1</MarginToPart>"
     "<EdgeThickness ForceConversion=\"\">1</EdgeThickness>"
     "<RotationAroundZ>1</RotationAroundZ></Grid>"
     "<Machine><BuildEnvelope><PlatformShape ForceConversion=\"1\">round</PlatformShape></BuildEnvelope>"
     "</Machine>",
     [](const P& p) {
       EXPECT_EQ(p.Grid.DiamondWidth.ForceConversion, 1);
       EXPECT_EQ(p.Grid.DiamondAngle.ForceConversion, 1);
       EXPECT_EQ(p.Grid.EdgeWidth.ForceConversion, 0);
       EXPECT_EQ(p.Grid.MarginToPart.ForceConversion, 0);
       EXPECT_EQ(p.Grid.EdgeThickness.ForceConversion, 1) << "an empty attribute changes nothing";
       EXPECT_EQ(p.Grid.RotationAroundZ.ForceConversion, 0);
       // The mark is taken even though "round" matches no name, while the value is not and IsSet
       // stays 0.
       EXPECT_EQ(p.Machine.PlatformShape.ForceConversion, 1) << "also on an unmatched name";
       EXPECT_EQ(p.Machine.PlatformShape.IsSet, 0);
     },
     0},
    {"unknown, misplaced and Powder elements are skipped with their content", {},
     "<Grid><Unknown><DiamondWidth>5</DiamondWidth></Unknown></Grid>"
     "<Machine><DiamondWidth>5</DiamondWidth><MinZ>5</MinZ></Machine>"
     "<Material><Powder><Type>Powder</Type></Powder></Material>"
     "<Resin><DensitySolidPhase>2</DensitySolidPhase></Resin>"
     "<Grid><EdgeWidth><EdgeWidth>3</EdgeWidth></EdgeWidth></Grid>",
     [](const P& p) {
       // The single rejected line comes from the outer EdgeWidth: its nested element is skipped
       // with its 3, which leaves it an empty text. The other elements are skipped without a
       // report because their place in the document is wrong.
       EXPECT_EQ(p.Grid.DiamondWidth.Value, 8);
       EXPECT_EQ(p.Grid.DiamondWidth.IsSet, 0);
       EXPECT_EQ(p.Machine.RectangularBuildEnvelope.MinZ.IsSet, 0);
       EXPECT_EQ(p.Material.Type.Value, 0);
       EXPECT_EQ(p.Material.Resin.DensitySolidPhase.Value, 1.3);
       EXPECT_EQ(p.Grid.EdgeWidth.Value, 1) << "content inside a leaf is not read";
     },
     1},
    {"NaN and infinite texts are refused and keep the value", {},
     "<Machine><LaserBeamDiameter>nan</LaserBeamDiameter>"
     "<MaxSuctionPressure>1.#INF</MaxSuctionPressure></Machine>"
     "<Grid><DiamondWidth>-inf </DiamondWidth><EdgeWidth>1e400</EdgeWidth></Grid>"
     "<SliceOutput><CliUnitSize>NaN</CliUnitSize></SliceOutput>",
     [](const P& p) {
       EXPECT_EQ(p.Machine.LaserBeamDiameter.Value, 0.2);
       EXPECT_EQ(p.Machine.MaxSuctionPressure.Value, 10);
       EXPECT_EQ(p.Grid.DiamondWidth.Value, 8);
       EXPECT_EQ(p.Grid.EdgeWidth.Value, 1);
       EXPECT_EQ(p.SliceOutput.CliUnitSize.Value, 0.0f);
       // Being refused does not undo being present: the beam diameter keeps 0.2 but is marked set.
       // All five texts of the row are reported.
       EXPECT_EQ(p.Machine.LaserBeamDiameter.IsSet, 1);
     },
     5},
    {"empty and unparsable texts are refused and keep the value",
     [](P& p) { p.Grid.DiamondWidth.Value = 3; },
     "<Grid><DiamondWidth></DiamondWidth><ColumnHeightToWidthRatio>7.5</ColumnHeightToWidthRatio>"
     "<MinimizePerforations> </MinimizePerforations><EnableFoundation/></Grid>"
     "<SliceOutput><SliResolution>7e</SliResolution></SliceOutput>"
     "<Version><ParameterFileVersion>sixteen</ParameterFileVersion></Version>"
     "<TopConnection><Width>abc</Width></TopConnection>",
     [](const P& p) {
       // Prepared as 3 instead of the default 8, so this shows that a refusal keeps the current
       // value and does not reset it.
       EXPECT_EQ(p.Grid.DiamondWidth.Value, 3);
       EXPECT_EQ(p.Grid.ColumnHeightToWidthRatio.Value, 7);
       EXPECT_FALSE(p.Grid.MinimizePerforations.Value);
       EXPECT_EQ(p.Grid.FoundationType.Value, 2);
       EXPECT_EQ(p.SliceOutput.SliResolution.Value, 0);
       // A fresh set has version 0, and the word "sixteen" leaves it there. It is one of the seven
       // rejected texts, together with the empty width, 7.5, the blank bool, the empty legacy
       // element, 7e and abc.
       EXPECT_EQ(p.Version, 0u);
       EXPECT_EQ(p.TopConnection.Width.Value, 1);
     },
     7},
};

// The document through the in-memory reader and through the library's own
// reader (its plain-XML container over a stream); both must agree.
template <class Check>
void ReadBothWays(const std::string& xml, const std::function<void(P&)>& prepare, Check check) {
  // Both passes start from a new set and a new input object, so nothing read by the first can help
  // the second.
  for (const bool library : {false, true}) {
    SCOPED_TRACE(library ? "library reader" : "in-memory reader");
    P set;
    // Rows without preparation pass an empty function, and calling one would throw.
    if (prepare) prepare(set);
    VyrVorpexParametersInputFile input(set);
    if (library) {
      std::istringstream in(xml);
      VyrSAX::SAXReader().ReadStream(in, &input);
    } else {
      testing::PlainTextSAXReader().ReadText(xml, input);
    }
    check(set, input);
  }
}

TEST(ParameterDocumentReader, Rules) {
  for (const ReaderRow& row : kReaderRows) {
    SCOPED_TRACE(row.Case);
    // The check runs once for each reader, inside the trace of its row and reader, so a failure
    // names both.
    ReadBothWays(Document(row.Content), row.Prepare, [&](const P& set, const VyrVorpexParametersInputFile& input) {
      EXPECT_TRUE(input.Recognised());
      row.Check(set);
      EXPECT_EQ(input.RejectedTexts().size(), row.Rejected);
    });
  }
}

TEST(ParameterDocumentReader, RejectedTextsNameTheLeafAndText) {
  P set;
  VyrVorpexParametersInputFile input(set);
  testing::PlainTextSAXReader().ReadText(
      Document("<Grid><DiamondWidth>nan</DiamondWidth></Grid>"
               "<Version><ParameterFileVersion></ParameterFileVersion></Version>"),
      input);
  // An ASSERT, because the indexing below would run past the end if fewer lines came back.
  ASSERT_EQ(input.RejectedTexts().size(), 2u);
  // A line holds the path of the leaf, the text as found in quotes, and the kind of number
  // expected. The lines follow the order of the document.
  EXPECT_EQ(input.RejectedTexts()[0], L"Grid/DiamondWidth: \"nan\" is not a finite number");
  EXPECT_EQ(input.RejectedTexts()[1], L"Version/ParameterFileVersion: \"\" is not a whole number");
}

TEST(ParameterDocumentReader, OtherDocumentsAreNotRecognised) {
  // Four ways to miss: another file element under the right root, a root without its namespace, a
  // root with no content, and a root whose children are not the file element.
  const std::string documents[] = {
      "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile><Grid><DiamondWidth>5"
      "</DiamondWidth></Grid></VorpexGUIParameterFile></vyr:ProjectFile>",
      "<ProjectFile><VorpexParameterFile><Grid><DiamondWidth>5</DiamondWidth></Grid>"
      "</VorpexParameterFile></ProjectFile>",
      "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"></vyr:ProjectFile>",
      "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><Other/><Grid><DiamondWidth>5</DiamondWidth></Grid>"
      "</vyr:ProjectFile>",
  };
  for (const std::string& xml : documents) {
    SCOPED_TRACE(xml);
    ReadBothWays(xml, {}, [](const P& set, const VyrVorpexParametersInputFile& input) {
      EXPECT_FALSE(input.Recognised());
      // The documents offer 5 as the width, so the default 8 together with a clear IsSet shows
      // that nothing was taken from them, not even before the mismatch was known.
      EXPECT_EQ(set.Grid.DiamondWidth.Value, 8);
      EXPECT_EQ(set.Grid.DiamondWidth.IsSet, 0);
    });
  }
}

}  // namespace
}  // namespace Vorpex
