// Loading and saving whole parameter files: what reaches the target set and
// what a failed load leaves behind.

#include "documents/SAXErrors.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/detail/ParameterLoad.h"
#include "parameters/tests/support/DocumentFakes.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"
#include "documents/TextConversion.h"
#include "documents/EncryptionLevels.h"
#include "documents/ZipArchive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace Vorpex {
namespace {

using P = VyrVorpexParameters;

using testing::Identical;
using testing::Document;

// A set that a load must visibly change: non-default values, an old version,
// values that a migration would reset.
P Modified() {
  P p;
  // Version 3 is older than 14, the first version that OldVersionsAreMigrated shows left alone. If
  // a load migrated the target instead of the set it read, EdgeThickness 2 and MaxSuctionPressure
  // 20 would both drop to 0, which the failed-load tests would notice.
  p.Version = 3;
  p.Grid.DiamondWidth.Value = 3;
  p.Grid.EdgeWidth.Value = 2;
  p.Grid.EdgeThickness.Value = 2;
  p.Machine.MaxSuctionPressure.Value = 20;
  p.Machine.MaxSuctionPressure.IsSet = 1;
  return p;
}


// Loads `xml` through the in-memory reader.
bool LoadText(const std::string& xml, P& target, ParameterFileReport* report = nullptr) {
  // LoadParameters takes its source as a callable, so merging, migration and reporting run here
  // without a disk file. The name passed on serves the error messages, as
  // FailedLoadsLeaveTheTargetUntouched shows with its own name.
  return detail::LoadParameters(
      [&](VyrSAX::ISAXPersistBase& root) { testing::PlainTextSAXReader().ReadText(xml, root); },
      L"memory.vorpex_par", target, report);
}

// Locks work from both sides here: MarginToPart is locked by the test and keeps 7 against the
// file's 9, while Machine.Type comes locked with the set itself and ignores the file's DSLA. The
// other records checked take what the file's set holds, even where the document does not mention
// them.
TEST(ParameterLoad, RecognisedDocumentReplacesUnlockedRecords) {
  P target = Modified();
  target.Grid.MarginToPart.Locked = 1;
  target.Grid.MarginToPart.Value = 7;
  // Starts away from the default, so that the 0 expected below proves that the file's default was
  // copied over it and the record was not merely skipped.
  target.Machine.PlatformShape.Value = 1;
  ParameterFileReport report;
  ASSERT_TRUE(LoadText(Document("<Version><ParameterFileVersion>16 </ParameterFileVersion></Version>"
                                "<Machine><Type>DSLA</Type><BuildEnvelope><PlatformShape>circular"
                                "</PlatformShape></BuildEnvelope></Machine>"
                                "<Grid><DiamondWidth>5 </DiamondWidth><MarginToPart>9</MarginToPart></Grid>"),
                       target, &report));
  EXPECT_EQ(report.Error, L"");
  // The unknown name "circular" does not count as a refused text; names of that kind go to
  // IgnoredChoices, which ReportNamesEveryTextNotTakenAsWritten checks.
  EXPECT_TRUE(report.RejectedTexts.empty());
  EXPECT_EQ(target.Version, 16u);
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 5);
  EXPECT_EQ(target.Grid.DiamondWidth.IsSet, 1);
  // Modified() set this to 2 and the document has no EdgeWidth. The 1 shows that a load replaces
  // the set and does not just overlay the elements it finds.
  EXPECT_EQ(target.Grid.EdgeWidth.Value, 1) << "missing records arrive with their defaults";
  EXPECT_EQ(target.Grid.EdgeWidth.IsSet, 0);
  EXPECT_EQ(target.Grid.MarginToPart.Value, 7) << "a record locked in the target keeps its value";
  // Back from 20 to the default 10. The document states version 16, so the migration that would
  // make this 0 does not run.
  EXPECT_EQ(target.Machine.MaxSuctionPressure.Value, 10);
  EXPECT_EQ(target.Machine.Type.Value, 0);
  EXPECT_EQ(target.Machine.Type.IsSet, 0) << "the locked Type is not copied";
  EXPECT_EQ(target.Machine.PlatformShape.Value, 0) << "an unknown name leaves the file's default";
  EXPECT_EQ(target.Machine.PlatformShape.IsSet, 0);
}

// Pins the boundary of the migration: version 13 resets both values to 0 and clears the IsSet mark
// of the suction pressure, version 14 keeps 20 and 0.5. A document without a Version element loads
// as version 0 and is therefore migrated too.
TEST(ParameterLoad, OldVersionsAreMigrated) {
  const std::string content = "<Machine><MaxSuctionPressure>20</MaxSuctionPressure></Machine>"
                              "<Grid><EdgeThickness>0.5</EdgeThickness></Grid>";
  struct Row {
    const char* Version;  // element text, or null for no Version element
    double Suction, Thickness;
    int SuctionIsSet;
    uint32_t Loaded;
  };
  // The last row carries the trailing space that the writer puts after numbers; "16 " has to read
  // as 16, or saved files would be taken for old ones.
  const Row rows[] = {{"13", 0, 0, 0, 13}, {nullptr, 0, 0, 0, 0}, {"14", 20, 0.5, 1, 14}, {"16 ", 20, 0.5, 1, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Version ? row.Version : "none");
    const std::string version = row.Version
        ? std::string("<Version><ParameterFileVersion>") + row.Version + "</ParameterFileVersion></Version>"
        : std::string();
    P target;
    ASSERT_TRUE(LoadText(Document(version + content), target));
    // Migration changes values but leaves the version as read: the "13" row still ends with 13,
    // not with the current version.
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
  // The target held 3 before the load. A refused text does not protect the old value: the fresh
  // set keeps its default 8 for the record, and that 8 is then copied like the rest.
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 8) << "the file's set kept its default";
  EXPECT_EQ(target.Grid.EdgeWidth.Value, 3);
  ASSERT_EQ(report.RejectedTexts.size(), 1u);
  EXPECT_EQ(report.RejectedTexts[0], L"Grid/DiamondWidth: \"nan\" is not a finite number");
}

// What a load tells about texts it did not take as written: refused texts
// (not a value of the record's kind), numbers limited to their range and
// unknown choice names, each naming the record, the text and, for the last
// two, the value the loaded set holds.
TEST(ParameterLoad, ReportNamesEveryTextNotTakenAsWritten) {
  struct Row {
    const char* Case;
    // Wrapped by Document() without a Version element, so these loads count as version 0 and are
    // migrated. The rows stay clear of MaxSuctionPressure and EdgeThickness, which that migration
    // resets.
    std::string Content;
    // Compared as whole lists, so the order of the messages matters as well as their text; the
    // expected ones follow the order of the elements in the document.
    MessageList Rejected, Limited, Ignored;
  };
  // Some boundaries in these rows: 1e999 overflows a double and is refused as not finite, while
  // 70000 is a valid number limited to 65535. A whole-number record takes "7.0" but refuses "7.5".
  // For SlicePosition, "middle" is reported with "Bottom" as the value used, although Bottom comes
  // later in the document, so the message has to be completed after reading. The locked machine
  // type is silent about the known name DSLA but reports Banana.
  const Row rows[] = {
      {"values in range and exact names", "<StlInput><LayerThickness>0.05</LayerThickness>"
       "<SlicePosition>Bottom</SlicePosition></StlInput>", {}, {}, {}},
      {"not finite numbers",
       "<StlInput><LayerThickness>abc</LayerThickness></StlInput>"
       "<Grid><DiamondWidth>nan</DiamondWidth><EdgeWidth>inf</EdgeWidth><MarginToPart>1e999</MarginToPart></Grid>",
       {L"StlInput/LayerThickness: \"abc\" is not a finite number",
        L"Grid/DiamondWidth: \"nan\" is not a finite number", L"Grid/EdgeWidth: \"inf\" is not a finite number",
        L"Grid/MarginToPart: \"1e999\" is not a finite number"},
       {}, {}},
      {"a fraction for a whole-number record",
       "<Grid><ColumnHeightToWidthRatio>7.5</ColumnHeightToWidthRatio></Grid>",
       {L"Grid/ColumnHeightToWidthRatio: \"7.5\" is not a whole number"}, {}, {}},
      {"numbers outside the range",
       "<StlInput><LayerThickness>0</LayerThickness></StlInput>"
       "<Grid><DiamondWidth>-0.1</DiamondWidth><ColumnHeightToWidthRatio>7.0</ColumnHeightToWidthRatio></Grid>"
       "<SliceOutput><SliResolution>70000</SliResolution><CliUnitSize>2</CliUnitSize></SliceOutput>",
       {},
       {L"StlInput/LayerThickness: \"0\" in the file, 0.0001 used",
        L"Grid/DiamondWidth: \"-0.1\" in the file, 0.0001 used",
        L"SliceOutput/SliResolution: \"70000\" in the file, 65535 used",
        L"SliceOutput/CliUnitSize: \"2\" in the file, 1 used"},
       {}},
      {"unknown choice names; the value used is the last the file gives",
       "<Machine><BuildEnvelope><PlatformShape>circular</PlatformShape></BuildEnvelope></Machine>"
       "<StlInput><SlicePosition>middle</SlicePosition><SlicePosition>Bottom</SlicePosition></StlInput>"
       "<Grid><FoundationType></FoundationType></Grid>",
       {}, {},
       {L"Machine/BuildEnvelope/PlatformShape: \"circular\" in the file, \"Rectangular\" used",
        L"StlInput/SlicePosition: \"middle\" in the file, \"Bottom\" used",
        L"Grid/FoundationType: \"\" in the file, \"Grid\" used"}},
      {"the locked machine type takes nothing from the file", "<Machine><Type>DSLA</Type></Machine>", {}, {}, {}},
      {"an unknown machine type is named, the locked type kept", "<Machine><Type>Banana</Type></Machine>", {}, {},
       {L"Machine/Type: \"Banana\" in the file, \"SLA\" used"}},
      {"bool words in any case", "<Grid><MinimizePerforations>YES</MinimizePerforations>"
       "<RigidFoundationStart> 0 </RigidFoundationStart></Grid>", {}, {}, {}},
      {"other bool words read as false and are named",
       "<Grid><MinimizePerforations>ture</MinimizePerforations>"
       "<RigidFoundationStart>maybe</RigidFoundationStart></Grid>",
       {}, {},
       {L"Grid/MinimizePerforations: \"ture\" in the file, false used",
        L"Grid/RigidFoundationStart: \"maybe\" in the file, false used"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    // A new set and report for each row, so that neither values nor messages of an earlier
    // document can satisfy a later one.
    P target;
    ParameterFileReport report;
    ASSERT_TRUE(LoadText(Document(row.Content), target, &report));
    EXPECT_EQ(report.RejectedTexts, row.Rejected);
    EXPECT_EQ(report.LimitedValues, row.Limited);
    EXPECT_EQ(report.IgnoredChoices, row.Ignored);
  }
}

// Failed loads leave every field of the target as it was, also those that a
// migration would reset; only memory that ran out is told as such.
TEST(ParameterLoad, FailedLoadsLeaveTheTargetUntouched) {
  struct Row {
    const char* Case;
    // Either feeds a document to the root or throws. LoadParameters has to turn both kinds of
    // failure into a false result and a message; an exception that escaped would end the test.
    std::function<void(VyrSAX::ISAXPersistBase&)> Read;
    std::wstring Error;
    bool OutOfMemory = false;
  };
  const auto text = [](std::string xml) {
    // Captures the text by value, because the callable is stored in the table and runs long after
    // the parameter `xml` is gone.
    return [xml](VyrSAX::ISAXPersistBase& root) { testing::PlainTextSAXReader().ReadText(xml, root); };
  };
  // The truncated row cuts 30 characters off the end. The two closing tags of the file and root
  // elements are longer than that together, so the DiamondWidth element is still complete and its
  // 5 has been read when the parser fails; it must not reach the target.
  const std::string valid = Document("<Grid><DiamondWidth>5</DiamondWidth></Grid>");
  // Two forms of message: a well-formed document with the wrong elements is "Not a support
  // parameter file", whereas a reader that throws gives "Cannot read" followed by the exception's
  // own text. The binary row passes its length, 14, because the literal holds a zero byte that
  // would otherwise end the string.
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
      {"memory that runs out", [](VyrSAX::ISAXPersistBase&) { throw std::bad_alloc(); },
       L"Cannot read the parameter file f.vorpex_par: std::bad_alloc", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    P target = Modified();
    const P before = target;
    ParameterFileReport report;
    EXPECT_FALSE(detail::LoadParameters(row.Read, L"f.vorpex_par", target, &report));
    EXPECT_EQ(report.Error, row.Error);
    EXPECT_EQ(report.OutOfMemory, row.OutOfMemory);
    // Identical instead of Equals, since Equals passes over some records and a change in one of
    // those would go unnoticed.
    EXPECT_TRUE(Identical(target, before));
  }
}

// ------------------------------------------------------------ real files

using VyrSAX::testing::ReadFileBytes;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::WriteFileBytes;

// A round trip of an untouched set. Default values are written out like others, so after loading
// they carry IsSet 1, unlike records that a document leaves out.
TEST(ParameterFile, DefaultFileIsAQZContainerAndLoadsAsDefaults) {
  TempDir dir;
  const std::wstring path = dir.WideFile("default.vorpex_par");
  ASSERT_TRUE(SaveParameterFile(path, P(), false));
  EXPECT_EQ(ReadFileBytes(dir.File("default.vorpex_par")).substr(0, 2), "QZ");

  P target;
  ParameterFileReport report;
  ASSERT_TRUE(LoadParameterFile(path, target, &report));
  EXPECT_EQ(report.Error, L"");
  EXPECT_TRUE(report.RejectedTexts.empty());
  EXPECT_EQ(target.Version, CurrentParameterFileVersion);
  EXPECT_TRUE(target.Equals(P()));
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(testing::RecordName(d));
    VisitRecord(
        d,
        [&](const auto& r) {
          EXPECT_EQ(r.Value, r.Default);
          // The visitor is instantiated for records of different types, so the machine type is
          // recognised by its address, compared as a plain pointer. It is the exception because it
          // is locked in the target: the load does not copy it and its mark stays 0.
          EXPECT_EQ(r.IsSet, &r == static_cast<const void*>(&target.Machine.Type) ? 0 : 1);
        },
        target);
  }
}

// Opens the container by hand, without LoadParameterFile, so that a mistake made alike by the
// writer and the reader cannot cancel out. The steps depend on each other: the level header yields
// the decryptor, the decryptor the bytes, and the bytes the UTF-16 text.
TEST(ParameterFile, DocumentTextInTheContainer) {
  TempDir dir;
  const std::wstring path = dir.WideFile("p.vorpex_par");
  P set;
  // 0.3 has no exact binary form. The file is expected to hold 0.29999999999999999, the 17
  // significant digits that bring back the same double when read.
  set.Grid.DiamondWidth.Value = 0.3;
  set.Grid.DiamondWidth.ForceConversion = 1;
  ASSERT_TRUE(SaveParameterFile(path, set, true));
  VyrSAX::MZipArchive archive(true);
  ASSERT_TRUE(archive.OpenRead(path.c_str()));
  // The level header names the file's level; its decryptor gives the text back.
  const std::string header = VyrSAX::testing::ReadEntry(archive, "blob_0000");
  ASSERT_GE(header.size(), 4u);
  uint32_t level = 0;
  // The level is stored with its lowest byte first, so the loop starts at byte 3: 01 00 00 00
  // becomes 1. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the
  // higher bits.
  for (int i = 3; i >= 0; --i) level = level << 8 | static_cast<uint8_t>(header[static_cast<size_t>(i)]);
  EXPECT_EQ(level, kParameterFileEncryptionLevel);
  std::unique_ptr<VyrSAX::ISAXDecryptor> decryptor(VyrSDK::FileIO::Encryption::ReadLevelHeader(archive));
  const std::string stored = VyrSAX::testing::ReadEntry(archive, "header.xml");
  // Starts as a copy because one kind of decryptor works in place. The other needs the whole text
  // at once and writes its result to a separate string, for which `stored` has to stay intact.
  std::string bytes = stored;
  if (decryptor->NeedsWholeText()) {
    ASSERT_TRUE(decryptor->Transform(bytes, stored));
  } else {
    ASSERT_TRUE(decryptor->DecryptInPlace(bytes.data(), bytes.size()));
  }
  // At level 0 nothing is encrypted and both strings would be equal, so the comparison is
  // meaningful for other levels only.
  if (kParameterFileEncryptionLevel != 0) {
    EXPECT_NE(stored, bytes) << "stored encrypted";
  }
  // UTF-16LE with byte-order mark.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  // Each unit takes two bytes after the two of the mark: for unit i the low byte is at 2 + 2i and
  // the high byte at 3 + 2i, so 3C 00 gives 0x003C, the "<".
  std::u16string units((bytes.size() - 2) / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                     static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
  const std::wstring text = VyrSAX::Utf16ToWString(units);
  // The three searches pin the beginning, a marked record and the end of the document. They also
  // fix the spacing: numbers and bools are written with a trailing space, the choice name SLA
  // without one.
  EXPECT_NE(text.find(L"<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile><Version>"
                      L"<ParameterFileVersion>16 </ParameterFileVersion></Version><Machine><Type>SLA</Type>"),
            std::wstring::npos);
  EXPECT_NE(text.find(L"<Grid><DiamondWidth ForceConversion=\"true \">0.29999999999999999 </DiamondWidth>"
                      L"<DiamondAngle>45 </DiamondAngle>"),
            std::wstring::npos);
  EXPECT_NE(text.find(L"<SlcForceSUPPORTType>false </SlcForceSUPPORTType></SliceOutput>"
                      L"</VorpexParameterFile></vyr:ProjectFile>"),
            std::wstring::npos);
}

TEST(ParameterFile, EveryValueAndMarkSurvivesTheFile) {
  TempDir dir;
  const std::wstring path = dir.WideFile("p.vorpex_par");
  const P source = testing::DistinctSet();
  ASSERT_TRUE(SaveParameterFile(path, source, true));
  P target;
  ASSERT_TRUE(LoadParameterFile(path, target));
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(testing::RecordName(d));
    VisitRecord(
        d,
        [&](const auto& got, const auto& sent) {
          // The machine type is locked in the target, so whatever value the source has for it, the
          // loaded set stays at 0.
          if (&got == static_cast<const void*>(&target.Machine.Type)) {
            EXPECT_EQ(got.Value, 0) << "locked at SLA";
            return;
          }
          EXPECT_EQ(got.Value, sent.Value);
          EXPECT_EQ(got.ForceConversion, sent.ForceConversion);
        },
        target, source);
  }
  // Saved without the request, the marks are not written.
  ASSERT_TRUE(SaveParameterFile(path, source, false));
  // Loads into the same target again, so marks taken over by the first load must be overwritten
  // with 0 and not merely left out.
  ASSERT_TRUE(LoadParameterFile(path, target));
  EXPECT_EQ(target.Grid.DiamondWidth.ForceConversion, 0);
  EXPECT_TRUE(target.Equals(source));
}

// LoadParameterFile gets the same extension here as for containers, so it has to tell plain XML
// from a container by the content.
TEST(ParameterFile, HandWrittenPlainXmlFilesAreRead) {
  TempDir dir;
  // As a user would write it with a text editor: indentation, a comment,
  // elements in another order, an old version and the legacy foundation switch.
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">\n"
      "  <VorpexParameterFile>\n"
      "    <!-- hand-made -->\n"
      "    <Grid>\n"
      "      <DiamondWidth>6.5</DiamondWidth>\n"
      "      <EnableFoundation>false</EnableFoundation>\n"
      "    </Grid>\n"
      "    <Machine>\n"
      "      <BuildEnvelope><PlatformShape>Circular</PlatformShape>\n"
      "        <CircularBuildEnvelope><Radius>120</Radius></CircularBuildEnvelope>\n"
      "      </BuildEnvelope>\n"
      "      <MaxSuctionPressure>20</MaxSuctionPressure>\n"
      "    </Machine>\n"
      "    <Version><ParameterFileVersion>13</ParameterFileVersion></Version>\n"
      "  </VorpexParameterFile>\n"
      "</vyr:ProjectFile>\n";
  WriteFileBytes(dir.File("hand.vorpex_par"), utf8);
  P target = Modified();
  ParameterFileReport report;
  ASSERT_TRUE(LoadParameterFile(dir.WideFile("hand.vorpex_par"), target, &report)) << VyrSAX::WStringToUtf8(report.Error);
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 6.5);
  // The legacy EnableFoundation switch has no record of its own checked here; its "false" arrives
  // as FoundationType None.
  EXPECT_EQ(target.Grid.FoundationType.Value, static_cast<int32_t>(FoundationType::None));
  EXPECT_EQ(target.Machine.PlatformShape.Value, static_cast<int32_t>(PlatformShape::Circular));
  EXPECT_EQ(target.Machine.CircularBuildEnvelope.Radius.Value, 120);
  // The Version element comes last in this document, after the pressure of 20 has been read. The
  // migration must therefore wait until the whole document is in, or the 20 would survive.
  EXPECT_EQ(target.Machine.MaxSuctionPressure.Value, 0) << "version 13 is migrated";
  EXPECT_EQ(target.Grid.EdgeWidth.Value, 1);
  EXPECT_EQ(target.Version, 13u);

  // The same document as UTF-16 with byte-order mark.
  const std::u16string units = VyrSAX::WStringToUtf16(VyrSAX::Utf8ToWString(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\">"
      "<VorpexParameterFile><Grid><DiamondWidth>7.25 </DiamondWidth></Grid></VorpexParameterFile>"
      "</vyr:ProjectFile>"));
  // The mark FF FE announces low byte first, and the loop below writes the units in that order;
  // swapping either one alone would make the text unreadable.
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : units) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  WriteFileBytes(dir.File("wide.vorpex_par"), utf16);
  ASSERT_TRUE(LoadParameterFile(dir.WideFile("wide.vorpex_par"), target));
  EXPECT_EQ(target.Grid.DiamondWidth.Value, 7.25);
}

// Damaged and foreign files: refused with the library's message, the target unchanged.
TEST(ParameterFile, DamagedFilesAreRefusedAndChangeNothing) {
  TempDir dir;
  const std::wstring good = dir.WideFile("good.vorpex_par");
  ASSERT_TRUE(SaveParameterFile(good, testing::DistinctSet(), false));
  const std::string bytes = ReadFileBytes(dir.File("good.vorpex_par"));
  // Guards the offsets below: the halved file and the changed bytes must fall well inside the
  // container for the rows to mean what they say.
  ASSERT_GT(bytes.size(), 200u);

  // The deflated document sits after its local record (30 bytes + name).
  const size_t inData = bytes.find("header.xml") + 10 + 20;
  std::string flipped = bytes;
  // XOR with a non-zero value is certain to change the byte, whatever it was.
  flipped[inData] = static_cast<char>(flipped[inData] ^ 0x5A);
  flipped[inData + 1] = static_cast<char>(flipped[inData + 1] ^ 0xA5);

  struct Row {
    const char* Case;
    std::string Bytes;  // written to the file unless `Missing`
    bool Missing;
  };
  const Row rows[] = {
      {"truncated to half", bytes.substr(0, bytes.size() / 2), false},
      {"truncated by one byte", bytes.substr(0, bytes.size() - 1), false},
      {"bytes of the document changed", flipped, false},
      {"QZ and nothing else", "QZ", false},
      {"QZ followed by garbage", "QZ" + std::string(300, '\x17'), false},
      {"an empty file", "", false},
      {"plain text", "parameters: none", false},
      {"a truncated plain-XML document",
       "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile><Grid><DiamondWidth>5", false},
      {"no file", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Case);
    // `row` refers to the array element itself, so its distance from the start is the row index:
    // bad-0 to bad-8. Separate names keep the "no file" row from finding a file of an earlier one.
    const std::string name = std::string("bad-") + std::to_string(&row - rows) + ".vorpex_par";
    if (!row.Missing) WriteFileBytes(dir.File(name), row.Bytes);
    P target = Modified();
    const P before = target;
    ParameterFileReport report;
    EXPECT_FALSE(LoadParameterFile(dir.WideFile(name), target, &report));
    EXPECT_TRUE(Identical(target, before));
    // A search backwards from position 0 can match at the start only, so this tests for the
    // prefix. The reason after it depends on the kind of damage and is merely required not to be
    // empty.
    EXPECT_EQ(report.Error.rfind(L"Cannot read the parameter file " + dir.WideFile(name) + L": ", 0), 0u)
        << VyrSAX::WStringToUtf8(report.Error);
    EXPECT_GT(report.Error.size(), (L"Cannot read the parameter file " + dir.WideFile(name) + L": ").size());
  }
}

TEST(ParameterFile, ForeignDocumentIsNotLoaded) {
  TempDir dir;
  WriteFileBytes(dir.File("gui.vorpex_gui_par"),
                 "<vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexGUIParameterFile><Grid>"
                 "<DiamondWidth>5</DiamondWidth></Grid></VorpexGUIParameterFile></vyr:ProjectFile>");
  // Starts at version 3, so a migration that ran despite the refusal would be visible in the
  // comparison below.
  P target = Modified();
  const P before = target;
  ParameterFileReport report;
  EXPECT_FALSE(LoadParameterFile(dir.WideFile("gui.vorpex_gui_par"), target, &report));
  EXPECT_EQ(report.Error, L"Not a support parameter file: " + dir.WideFile("gui.vorpex_gui_par"));
  EXPECT_TRUE(Identical(target, before)) << "no migration of a set that was not loaded";
}

TEST(ParameterFile, FailedSavesKeepThePreviousFile) {
  TempDir dir;
  // The save does not create missing folders; this and a folder as the target must end in a plain
  // false, not an exception.
  EXPECT_FALSE(SaveParameterFile(dir.WideFile("missing-folder/p.vorpex_par"), P(), false));
  EXPECT_FALSE(SaveParameterFile(VyrSAX::Utf8ToWString(dir.Path()), P(), false)) << "a folder";

  // The disk fills half-way through the save: the previous file stays whole
  // and nothing of the save stays beside it.
  const std::wstring path = dir.WideFile("kept.vorpex_par");
  // Saved from Modified() so that the previous file differs from the defaults the failing save
  // tries to write; equal contents would hide an overwrite.
  ASSERT_TRUE(SaveParameterFile(path, Modified(), false));
  const std::string previous = ReadFileBytes(dir.File("kept.vorpex_par"));
  {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error, as on a full disk.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // Lowers the soft limit alone. The hard limit stays as it was, so the old value can be
    // restored below without special rights.
    limit.rlim_cur = previous.size() / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    bool saved = true;
    // The save may report the failure by returning false or by throwing MGeneric, and both are
    // accepted. Catching it here also makes sure that the limit and the signal handler are put
    // back.
    try {
      saved = SaveParameterFile(path, P(), false);
    } catch (const VyrSDK::FileIO::MSAXError::MGeneric&) {
      saved = false;
    }
    // Restored before the first check, because the limit holds for the whole process and would
    // also cut short a test log written to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(saved);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("kept.vorpex_par")), previous);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  // The folder must list the one file, which rules out a partly written working file under some
  // other name.
  EXPECT_EQ(names, std::vector<std::string>{"kept.vorpex_par"});
  P loaded;
  EXPECT_TRUE(LoadParameterFile(path, loaded));
}

// A target the save may not replace keeps what it holds, and no working file
// is left beside it: a file without write permission (which does not bind
// the superuser, so that row runs for other users only) and a folder in the
// target's place (which binds everyone).
TEST(ParameterFile, TargetThatMayNotBeReplacedIsKept) {
  const struct {
    const char* Name;
    bool Folder;
  } rows[] = {{"read-only file", false}, {"folder", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    if (!row.Folder && ::geteuid() == 0) continue;
    TempDir dir;
    const std::string target = dir.File("kept.vorpex_par");
    // The file whose bytes are compared afterwards. In the folder row it lies inside the folder,
    // which also keeps that folder from being empty and so from being replaced by an empty-folder
    // removal.
    const std::string held = row.Folder ? target + "/inside" : target;
    if (row.Folder) {
      ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    }
    WriteFileBytes(held, "previous");
    if (!row.Folder) {
      // Comes after the write, which a mode of 0400 would refuse. On POSIX, renaming over a file
      // needs write permission on its folder, not on the file, so a save that just renamed a
      // working file into place would succeed here; the refusal has to take the target's own mode
      // into account.
      ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
    }
    EXPECT_FALSE(SaveParameterFile(dir.WideFile("kept.vorpex_par"), P(), false));
    EXPECT_EQ(std::filesystem::is_directory(target), row.Folder);
    EXPECT_EQ(ReadFileBytes(held), "previous");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
      entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"kept.vorpex_par"});
  }
}

// The default parameter file that ships for the generator's first run.
// The test data folder is <root>/parameters/tests/data.
const std::string kDefaultSample =
    (std::filesystem::path(VORPEX_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "samples" /
     "default.vorpex_par")
        .string();

// Run once, explicitly, to (re)make the sample with the system's own writer:
//   parameters_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteDefaultSample'
TEST(ParameterFile, DISABLED_WriteDefaultSample) {
  // Writes into the samples folder of the source tree, not a temporary one, and replaces the
  // sample that DefaultSampleHoldsTheDefaults reads.
  ASSERT_TRUE(SaveParameterFile(VyrSAX::Utf8ToWString(kDefaultSample), P(), false));
}

// Ties the stored sample to the code: after a change to a default value or to the current file
// version this fails until the sample is written anew with DISABLED_WriteDefaultSample.
TEST(ParameterFile, DefaultSampleHoldsTheDefaults) {
  P target = Modified();
  ParameterFileReport report;
  ASSERT_TRUE(LoadParameterFile(VyrSAX::Utf8ToWString(kDefaultSample), target, &report))
      << VyrSAX::WStringToUtf8(report.Error);
  EXPECT_TRUE(report.RejectedTexts.empty());
  EXPECT_EQ(target.Version, CurrentParameterFileVersion);
  EXPECT_TRUE(target.Equals(P()));
  P defaults;
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(testing::RecordName(d));
    EXPECT_TRUE(ValueEqual(d, target, defaults)) << "also the records Equals leaves out";
  }
  VyrSAX::MZipArchive archive(true);
  ASSERT_TRUE(archive.OpenRead(VyrSAX::Utf8ToWString(kDefaultSample).c_str()));
  const std::string header = VyrSAX::testing::ReadEntry(archive, "blob_0000");
  ASSERT_GE(header.size(), 4u);
  // Compares with literal bytes instead of kParameterFileEncryptionLevel, so a changed constant
  // does not silently change what is expected of the sample. The length 4 is needed because the
  // literal contains zero bytes.
  EXPECT_EQ(header.substr(0, 4), std::string("\x01\x00\x00\x00", 4)) << "level 1";
  EXPECT_EQ(ReadFileBytes(kDefaultSample).substr(0, 2), "QZ");
}

}  // namespace
}  // namespace Vorpex
