/*
 * Pins down the run log's file format by saving and loading records through
 * VyrVorpexLoggerInfoFile, which works on the record it is given. Golden texts fix the written
 * bytes, and a round trip shows what a load brings back. Hand-written files show how the reader
 * treats odd values, and broken files show whether a failed load resets the record or leaves it
 * alone. The last tests cover characters that XML cannot hold, first through the file class and
 * then through a logger.
 */
#include "runlog/LoggerInfoFile.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <limits>

#include "documents/tests/support/DocumentsTestSupport.h"
#include "runlog/Logger.h"
#include "runlog/tests/support/RunLogFixtures.h"

namespace Vorpex {
namespace {

using VyrSAX::testing::ReadFileBytes;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::WriteFileBytes;

// UTF-16LE bytes of a text given as UTF-16 code units.
std::string Utf16LE(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units) {
    // The low byte goes first, so '<' becomes 3C 00 and the byte order mark U+FEFF becomes FF FE.
    // Surrogates arrive as separate units and need no special handling.
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// Takes the record by value, so a caller can pass a temporary and the file object still gets a
// named record to work on.
std::string SavedBytes(VyrVorpexLoggerInfo record) {
  TempDir dir;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(VyrVorpexLoggerInfoFile(record).Save(dir.WideFile("log.xml"), 0, 0));
  return ReadFileBytes(dir.File("log.xml"));
}

// A record with at least one value in each block of the log. kSmallRecordXml is its exact image,
// so a change here needs the same change there.
VyrVorpexLoggerInfo SmallRecord() {
  VyrVorpexLoggerInfo r;
  r.Version.ApplicationVersion = L"7.3.0.176";
  // The processor text holds the characters that must be escaped in element text; the operation
  // text below adds both kinds of quotes.
  r.System = {L"Debian x64", L"A & B <C>", 16384, 8, 16};
  r.General.StartTime = L"2024-05-06T07:08:09";
  // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, so each part of the duration shows up with a different
  // number.
  r.Status = {true, L"Say \"hi\" & 'bye'", 100, 3723004};
  LogPartInfo part;
  part.InputFileName = L"a.stl";
  part.ParameterFileName = L"p.vorpex_par";
  // These fractions are exact in binary and fit in four decimals, so the expected text does not
  // depend on rounding.
  part.Properties.Volume = 3.5;
  part.Properties.ContourLength = 0.125;
  part.Properties.NumberOfTriangles = 12;
  r.Platform.Parts.push_back(part);
  // A reference into the record, so the lines below fill r itself.
  LogSupportInfo& s = r.Platform.Support;
  s.OutputFileName = {L"s.stl"};
  // One set axis is enough to have the whole box written. The untouched Y and Z then print their
  // markers: the minimum as a number of 309 digits, and the tiny positive maximum as 0.0000.
  s.Dimensions.MinX = -1.5;  // only X is set: Y and Z keep the markers
  s.Dimensions.MaxX = 2.25;
  // Only counts that were set show up in the expected text; the rest are left out of the
  // connection blocks.
  s.Connections.NormalConnections.NUGr2P = 4;
  s.Connections.NormalConnections.NP2P = 1;
  s.Connections.SuctionReinforcementConnections.NUF2P = 2;
  r.Warnings = {{L"w", {L"w1", L"w2"}}};
  // An error without sub lines is written with its description alone.
  r.Errors = {{L"e", {}}};
  // The expected text has these in another order, with Multithreading first, and an empty command
  // line still gets its element.
  r.InternalInfo = {true, L"/opt/v", L"", L"c.xml", L"t", false};
  return r;
}

// The largest double written out in full with four decimals. It is a macro because only literals
// can be joined into the constexpr text below.
#define HUGE_MIN                                                                                   \
  u"1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586" \
  u"3276687817154045895351438246423432132688946418276846754670353751698604991057655128207624549" \
  u"0090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738" \
  u"177180919299881250404026184124858368.0000"

// The text begins with the byte order mark. LogFileVersion is 3 and InstructionSet is x64 although
// SmallRecord sets neither.
constexpr std::u16string_view kSmallRecordXml =
    u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\" ?><VorpexLogInfo>"
    u"<Version><LogFileVersion>3</LogFileVersion><ApplicationVersion>7.3.0.176</ApplicationVersion>"
    u"<InstructionSet>x64</InstructionSet></Version>"
    u"<System><OperatingSystem>Debian x64</OperatingSystem><Processor>A &amp; B &lt;C&gt;</Processor>"
    u"<Ram>16384</Ram><NumPhysicalCores>8</NumPhysicalCores><NumLogicalCores>16</NumLogicalCores>"
    u"</System>"
    u"<General><StartTime>2024-05-06T07:08:09</StartTime><NumCoresLimit>0</NumCoresLimit></General>"
    u"<Status><Finished>true</Finished>"
    u"<OperationInfo>Say &quot;hi&quot; &amp; &apos;bye&apos;</OperationInfo>"
    u"<Progress>100</Progress><ElapsedTime>PT01H02M03.004S</ElapsedTime></Status>"
    u"<Platform><Part><InputFileName>a.stl</InputFileName>"
    u"<ParameterFileName>p.vorpex_par</ParameterFileName>"
    u"<PointCalculationsReused>false</PointCalculationsReused>"
    u"<Properties><Volume>3.5000</Volume><ContourLength>0.1250</ContourLength>"
    u"<NumberOfTriangles>12</NumberOfTriangles></Properties></Part>"
    u"<Support><OutputFileName>s.stl</OutputFileName><Properties></Properties>"
    u"<Dimensions><X><Min>-1.5000</Min><Max>2.2500</Max></X>"
    u"<Y><Min>" HUGE_MIN u"</Min><Max>0.0000</Max></Y>"
    u"<Z><Min>" HUGE_MIN u"</Min><Max>0.0000</Max></Z></Dimensions>"
    u"<Connections><NormalConnections><NUGr2P>4</NUGr2P><NP2P>1</NP2P></NormalConnections>"
    u"<SuctionReinforcementConnections><NUF2P>2</NUF2P></SuctionReinforcementConnections>"
    u"</Connections></Support></Platform>"
    u"<Warnings><Warning><Description>w</Description><SubInfo>w1</SubInfo><SubInfo>w2</SubInfo>"
    u"</Warning></Warnings>"
    u"<Errors><Error><Description>e</Description></Error></Errors>"
    u"<InternalInfo><Multithreading>false</Multithreading><ApplicationPath>/opt/v</ApplicationPath>"
    u"<CMDLine></CMDLine><ConfigFile>c.xml</ConfigFile><TimeInfo>t</TimeInfo></InternalInfo>"
    u"</VorpexLogInfo>";

#undef HUGE_MIN

// A fresh record keeps only the elements written whatever the record holds.
constexpr std::u16string_view kFreshRecordXml =
    u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\" ?><VorpexLogInfo>"
    u"<Version><LogFileVersion>3</LogFileVersion><ApplicationVersion>X.X.X.X</ApplicationVersion>"
    u"<InstructionSet>x64</InstructionSet></Version>"
    u"<System><OperatingSystem></OperatingSystem><Processor></Processor><Ram>0</Ram>"
    u"<NumPhysicalCores>0</NumPhysicalCores><NumLogicalCores>0</NumLogicalCores></System>"
    u"<General><StartTime></StartTime><NumCoresLimit>0</NumCoresLimit></General>"
    u"<Status><Finished>false</Finished><OperationInfo>Operation Uninitialised</OperationInfo>"
    u"<Progress>0</Progress><ElapsedTime>PT00.000S</ElapsedTime></Status>"
    u"<Platform><Support><Properties></Properties></Support></Platform>"
    u"</VorpexLogInfo>";

// Record is a function, so the record is built when the test runs and not while the tests are
// registered. Xml only refers to its text, which therefore has to be a constant with static
// lifetime.
struct GoldenCase {
  const char* Name;
  std::function<VyrVorpexLoggerInfo()> Record;
  std::u16string_view Xml;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.Name; }

class RunLogGolden : public ::testing::TestWithParam<GoldenCase> {};

// Comparing bytes also fixes the encoding, the element order, the escaping and the absence of line
// breaks, none of which a load would notice.
TEST_P(RunLogGolden, WritesExactlyTheseBytes) {
  EXPECT_EQ(SavedBytes(GetParam().Record()), Utf16LE(GetParam().Xml));
}

// The two rows are the extremes. In the fresh record the parts, dimensions, connections, messages
// and internal block have no elements at all, while empty texts and zeros in the fixed blocks are
// still written.
INSTANTIATE_TEST_SUITE_P(RunLogFile, RunLogGolden,
                         ::testing::Values(GoldenCase{"SmallRecord", SmallRecord, kSmallRecordXml},
                                           GoldenCase{"FreshRecord", [] { return VyrVorpexLoggerInfo{}; },
                                                      kFreshRecordXml}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Compares whole records, so a field that is saved but not read, or the reverse, fails here once
// FilledRecord gives it a value other than its default.
TEST(RunLogFile, WrittenAndLoadedGivesAnEqualRecord) {
  TempDir dir;
  VyrVorpexLoggerInfo written = testing::FilledRecord();
  written.Version.LogFileVersion = 0;  // the file always says 3
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(written).Save(dir.WideFile("log.xml"), 0, 0));

  VyrVorpexLoggerInfo read;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("log.xml")));

  VyrVorpexLoggerInfo expected = written;
  expected.Version.LogFileVersion = 3;
  // Only the texts of the internal block are read back.
  expected.InternalInfo.Enabled = false;
  // The reader does not take this flag from the file, so it stays at the default of the fresh
  // record.
  expected.InternalInfo.Multithreading = false;
  EXPECT_EQ(read, expected);
}

// One file gathers the odd inputs; none of them makes the load fail. An unfamiliar instruction set
// is accepted as well.
TEST(RunLogFile, ReaderTakesWordsAndFormsAndSkipsWhatItCannotStore) {
  TempDir dir;
  // A UTF-8 file, so the reader is not tied to the UTF-16 that Save writes.
  WriteFileBytes(dir.File("log.xml"),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VorpexLogInfo>"
                 "<Version><LogFileVersion>3</LogFileVersion><InstructionSet>arm</InstructionSet></Version>"
                 "<System><Ram></Ram><NumPhysicalCores>-1</NumPhysicalCores>"
                 "<NumLogicalCores>99999999999</NumLogicalCores></System>"
                 "<Status><Finished>YES</Finished><ElapsedTime>PT5S</ElapsedTime></Status>"
                 "<Platform><Part><PointCalculationsReused>maybe</PointCalculationsReused>"
                 "<Properties><Volume>1e3</Volume><SurfaceArea>1.#INF</SurfaceArea></Properties>"
                 "<Dimensions><Y><Max>-2.5</Max></Y></Dimensions></Part>"
                 "<Support><Dimensions><Z><Min>7</Min></Z></Dimensions></Support></Platform>"
                 "<Warnings><Warning><SubInfo>orphan</SubInfo><Description>d</Description>"
                 "<SubInfo>kept</SubInfo></Warning></Warnings>"
                 "<InternalInfo><Multithreading>true</Multithreading><CMDLine>x</CMDLine></InternalInfo>"
                 "</VorpexLogInfo>");
  // The preset values tell a field that was left alone from one that was set to 0. They also show
  // that a successful load keeps what the file does not supply.
  VyrVorpexLoggerInfo read;
  read.System.Ram = 7;
  read.System.NumPhysicalCores = 2;
  read.System.NumLogicalCores = 4;
  read.Status.ElapsedTime = 55;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("log.xml")));

  EXPECT_EQ(read.Version.LogFileVersion, 3u);
  EXPECT_EQ(read.System.Ram, 7u);                // no text: nothing stored
  EXPECT_EQ(read.System.NumPhysicalCores, 2u);   // negative
  // 99999999999 is above 4294967295, the largest value of 32 bits, so the preset 4 stays.
  EXPECT_EQ(read.System.NumLogicalCores, 4u);    // beyond 32 bits
  // The word is taken in capitals, and YES counts as true.
  EXPECT_TRUE(read.Status.Finished);
  // Unlike the numbers above, a bad duration does overwrite the preset 55.
  EXPECT_EQ(read.Status.ElapsedTime, 0u);        // a rejected duration reads as 0
  ASSERT_EQ(read.Platform.Parts.size(), 1u);
  const LogPartInfo& part = read.Platform.Parts[0];
  EXPECT_FALSE(part.PointCalculationsReused);
  EXPECT_EQ(part.Properties.Volume, 1000.0);
  // "1.#INF" is a spelling of infinity that standard number parsing does not know.
  EXPECT_EQ(part.Properties.SurfaceArea, std::numeric_limits<double>::infinity());
  EXPECT_EQ(part.Dimensions.MaxY, -2.5);
  // The file gives only the maximum of Y, so the minimum keeps its empty-box marker.
  EXPECT_EQ(part.Dimensions.MinY, kEmptyBoxMin);
  EXPECT_EQ(read.Platform.Support.Dimensions.MinZ, 7.0);
  // A sub line that comes before its description has nothing to belong to and is dropped; the one
  // after it is kept.
  EXPECT_EQ(read.Warnings, (std::vector<LogMessage>{{L"d", {L"kept"}}}));
  EXPECT_EQ(read.InternalInfo.CMDLine, L"x");
  EXPECT_FALSE(read.InternalInfo.Enabled);
  // The file says true, but only the texts of this block are read.
  EXPECT_FALSE(read.InternalInfo.Multithreading);
}

struct LoadFailure {
  const char* Name;
  const char* Bytes;  // nullptr: no file at all
  // True for content that is not well-formed XML. False when there is no file, or when the XML is
  // well formed but its root has another name.
  bool RecordReset;   // else the record is untouched
};

void PrintTo(const LoadFailure& c, std::ostream* out) { *out << c.Name; }

class RunLogLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

// The record starts filled, because a fresh one would look the same whether it was reset or left
// alone.
TEST_P(RunLogLoadFailure, ReturnsFalse) {
  const LoadFailure& c = GetParam();
  TempDir dir;
  // An empty text still creates a file, so "EmptyFile" is a parse failure and "MissingFile" is
  // not.
  if (c.Bytes != nullptr) WriteFileBytes(dir.File("log.xml"), c.Bytes);
  VyrVorpexLoggerInfo record = testing::FilledRecord();
  EXPECT_FALSE(VyrVorpexLoggerInfoFile(record).Load(dir.WideFile("log.xml")));
  EXPECT_EQ(record, c.RecordReset ? VyrVorpexLoggerInfo{} : testing::FilledRecord());
}

INSTANTIATE_TEST_SUITE_P(
    RunLogFile, RunLogLoadFailure,
    ::testing::Values(
        LoadFailure{"MissingFile", nullptr, false},
        LoadFailure{"EmptyFile", "", true},
        LoadFailure{"NotXml", "run finished", true},
        LoadFailure{"CutShort",
                    "<?xml version=\"1.0\"?><VorpexLogInfo><Status><Progress>40</Progress>", true},
        LoadFailure{"AnotherRoot",
                    "<?xml version=\"1.0\"?><Other><Version><LogFileVersion>5</LogFileVersion>"
                    "</Version><Status><Progress>40</Progress></Status></Other>",
                    false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The first half holds the byte order mark and the opening tags, but the root is never closed. The
// record starts with the same values that were saved, so anything left over from the partial read
// would show.
TEST(RunLogFile, CutShortUtf16LogIsMalformed) {
  TempDir dir;
  const std::string whole = SavedBytes(SmallRecord());
  WriteFileBytes(dir.File("log.xml"), whole.substr(0, whole.size() / 2));
  VyrVorpexLoggerInfo record = SmallRecord();
  EXPECT_FALSE(VyrVorpexLoggerInfoFile(record).Load(dir.WideFile("log.xml")));
  EXPECT_EQ(record, VyrVorpexLoggerInfo{});
}

TEST(RunLogFile, NamesWithControlAndAstralCharactersAreSaved) {
  TempDir dir;
  VyrVorpexLoggerInfo record;
  LogPartInfo part;
  part.InputFileName = L"a\u0001b.stl";
  part.ParameterFileName = L"\U0001F600.vorpex_par";
  record.Platform.Parts.push_back(part);
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(record).Save(dir.WideFile("log.xml"), 0, 0));

  const std::string bytes = ReadFileBytes(dir.File("log.xml"));
  // U+0001 is not allowed in XML 1.0 even as a reference, so one U+FFFD takes its place and the
  // file stays loadable.
  EXPECT_NE(bytes.find(Utf16LE(u"<InputFileName>a\uFFFDb.stl</InputFileName>")), std::string::npos);
  // U+1F600 as the surrogate pair D83D DE00.
  EXPECT_NE(bytes.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);

  VyrVorpexLoggerInfo read;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("log.xml")));
  ASSERT_EQ(read.Platform.Parts.size(), 1u);
  // The replacement is permanent: the control character does not come back, while the character
  // above U+FFFF does.
  EXPECT_EQ(read.Platform.Parts[0].InputFileName, L"a\uFFFDb.stl");
  EXPECT_EQ(read.Platform.Parts[0].ParameterFileName, L"\U0001F600.vorpex_par");
}

TEST(RunLogFile, LoggerWithAControlCharacterEndsQuietly) {
  TempDir dir;
  testing::DelayLog delays;
  {
    // The inner scope destroys the logger before the file is read.
    VorpexCMDLogger logger(delays.Delay());
    logger.AttachLogFile(dir.WideFile("log.xml"));
    logger.AddError(L"cannot read \u0007bell.stl", L"\u001b[0m");
  }  // the last save happens here and must not raise
  VyrVorpexLoggerInfo read;
  ASSERT_TRUE(VyrVorpexLoggerInfoFile(read).Load(dir.WideFile("log.xml")));
  // The bell and the escape character are each replaced, and the rest of the escape sequence stays
  // as plain text. The second argument of AddError has become the sub line.
  EXPECT_EQ(read.Errors, (std::vector<LogMessage>{{L"cannot read \uFFFDbell.stl", {L"\uFFFD[0m"}}}));
}

}  // namespace
}  // namespace Vorpex
