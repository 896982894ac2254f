// Loading and saving whole parameter files: what reaches the target set and
// what a failed load leaves behind.

#include "documents/SAXErrors.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/detail/ParameterLoad.h"
#include "parameters/tests/support/DocumentFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace Vorpex {
namespace {

using P = VyrVorpexParameters;

// True when every field of every record and the version are the same.
bool Identical(const P& a, const P& b) {
  if (a.Version != b.Version) return false;
  for (const ParameterDescriptor& d : ParameterTable()) {
    const bool same = VisitRecord(
        d,
        [](const auto& x, const auto& y) {
          return x.IsSet == y.IsSet && x.ForceConversion == y.ForceConversion && x.Value == y.Value &&
                 x.Default == y.Default && x.Min == y.Min && x.Max == y.Max && x.Locked == y.Locked &&
                 x.Initialised == y.Initialised;
        },
        a, b);
    if (!same) return false;
  }
  return true;
}

// A set that a load must visibly change: non-default values, an old version,
// values that a migration would reset.
P Modified() {
  P p;
  p.Version = 3;
  p.Grid.DiamondWidth.Value = 3;
  p.Grid.EdgeWidth.Value = 2;
  p.Grid.EdgeThickness.Value = 2;
  p.Machine.MaxSuctionPressure.Value = 20;
  p.Machine.MaxSuctionPressure.IsSet = 1;
  return p;
}

std::string Document(const std::string& content) {
  return "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>" +
         content + "</VorpexParameterFile></vyr:ProjectFile>";
}

// Loads `xml` through the in-memory reader.
bool LoadText(const std::string& xml, P& target, ParameterFileReport* report = nullptr) {
  return detail::LoadParameters(
      [&](VyrSAX::ISAXPersistBase& root) { testing::PlainTextSAXReader().ReadText(xml, root); },
      L"memory.vorpex_par", target, report);
}

TEST(ParameterLoad, RecognisedDocumentReplacesUnlockedRecords) {
  P target = Modified();
  target.Grid.MarginToPart.Locked = 1;
  target.Grid.MarginToPart.Value = 7;
  ParameterFileReport report;
  ASSERT_TRUE(LoadText(Document("<Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
                                "<Grid><DiamondWidth>5 </DiamondWidth><MarginToPart>9</MarginToPart></Grid>"),
                       target, &report));
  EXPECT_EQ(report.Error, L"");
  EXPECT_TRUE(report.RejectedTexts.empty());
  EXPECT_EQ(target.Version, 16u);
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 5);
  EXPECT_EQ(target.Grid.DiamondWidth.IsSet, 1);
  EXPECT_EQ(target.Grid.EdgeWidth.Value, 1) << "missing records arrive with their defaults";
  EXPECT_EQ(target.Grid.EdgeWidth.IsSet, 0);
  EXPECT_EQ(target.Grid.MarginToPart.Value, 7) << "a record locked in the target keeps its value";
  EXPECT_EQ(target.Machine.MaxSuctionPressure.Value, 10);
  EXPECT_EQ(target.Machine.Type.IsSet, 0) << "the locked Type is not copied";
}

TEST(ParameterLoad, OldVersionsAreMigrated) {
  const std::string content = "<Machine><MaxSuctionPressure>20</MaxSuctionPressure></Machine>"
                              "<Grid><EdgeThickness>0.5</EdgeThickness></Grid>";
  struct Row {
    const char* Version;  // element text, or null for no Version element
    double Suction, Thickness;
    int SuctionIsSet;
    uint32_t Loaded;
  };
  const Row rows[] = {{"13", 0, 0, 0, 13}, {nullptr, 0, 0, 0, 0}, {"14", 20, 0.5, 1, 14}, {"16 ", 20, 0.5, 1, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Version ? row.Version : "none");
    const std::string version = row.Version
        ? std::string("<Version><ParameterFileVersion>") + row.Version + "</ParameterFileVersion></Version>"
        : std::string();
    P target;
    ASSERT_TRUE(LoadText(Document(version + content), target));
    EXPECT_EQ(target.Version, row.Loaded);
    EXPECT_EQ(target.Machine.MaxSuctionPressure.Value, row.Suction);
    EXPECT_EQ(target.Machine.MaxSuctionPressure.IsSet, row.SuctionIsSet);
    EXPECT_EQ(target.Grid.EdgeThickness.Value, row.Thickness);
  }
}

TEST(ParameterLoad, RefusedTextsAreReportedAndTheLoadGoesOn) {
  P target = Modified();
  ParameterFileReport report;
  ASSERT_TRUE(LoadText(Document("<Grid><DiamondWidth>nan</DiamondWidth><EdgeWidth>3</EdgeWidth></Grid>"),
                       target, &report));
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 8) << "the file's set kept its default";
  EXPECT_EQ(target.Grid.EdgeWidth.Value, 3);
  ASSERT_EQ(report.RejectedTexts.size(), 1u);
  EXPECT_EQ(report.RejectedTexts[0], L"Grid/DiamondWidth: invalid value text \"nan\"");
}

// Failed loads leave every field of the target as it was, also those that a
// migration would reset.
TEST(ParameterLoad, FailedLoadsLeaveTheTargetUntouched) {
  struct Row {
    const char* Case;
    std::function<void(VyrSAX::ISAXPersistBase&)> Read;
    std::wstring Error;
  };
  const auto text = [](std::string xml) {
    return [xml](VyrSAX::ISAXPersistBase& root) { testing::PlainTextSAXReader().ReadText(xml, root); };
  };
  const std::string valid = Document("<Grid><DiamondWidth>5</DiamondWidth></Grid>");
  const Row rows[] = {
      {"a GUI settings profile",
       text("<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile><Grid><DiamondWidth>5"
            "</DiamondWidth></Grid></VorpexGUIParameterFile></vyr:ProjectFile>"),
       L"Not a support parameter file: f.vorpex_par"},
      {"another root element", text("<ProjectFile><VorpexParameterFile/></ProjectFile>"),
       L"Not a support parameter file: f.vorpex_par"},
      {"a truncated document", text(valid.substr(0, valid.size() - 30)),
       L"Cannot read the parameter file f.vorpex_par: Internal Parsing Error"},
      {"bytes that are no XML", text(std::string("PK\x03\x04\x00\xff garbage", 14)),
       L"Cannot read the parameter file f.vorpex_par: Internal Parsing Error"},
      {"an error of the container",
       [](VyrSAX::ISAXPersistBase&) { throw VyrSDK::FileIO::MSAXError::MDecrypt(); },
       L"Cannot read the parameter file f.vorpex_par: Decryption Error"},
      {"a zip error",
       [](VyrSAX::ISAXPersistBase&) { throw VyrSDK::FileIO::MZipArchiveError::MDeflate(L"header.xml"); },
       L"Cannot read the parameter file f.vorpex_par: Error while decompressing (header.xml)"},
      {"any other exception", [](VyrSAX::ISAXPersistBase&) { throw std::runtime_error("disk gone"); },
       L"Cannot read the parameter file f.vorpex_par: disk gone"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    P target = Modified();
    const P before = target;
    ParameterFileReport report;
    EXPECT_FALSE(detail::LoadParameters(row.Read, L"f.vorpex_par", target, &report));
    EXPECT_EQ(report.Error, row.Error);
    EXPECT_TRUE(Identical(target, before));
  }
}

}  // namespace
}  // namespace Vorpex
