// The job set-up from a parsed command line: parameter file versions, the
// checks of every input sequence, the parts it registers, and the messages
// it logs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/CommandFile.h"
#include "cmd/CommandLineText.h"
#include "cmd/JobSetUp.h"
#include "cmd/detail/PartParameters.h"
#include "cmd/tests/support/SetUpTestSupport.h"
#include "parameters/ParameterFile.h"
#include "parameters/ParameterTable.h"
#include "parameters/tests/support/ParameterTestSupport.h"
#include "platform/TextConversion.h"

namespace Vorpex {
namespace {

using testing::JobFolder;
using testing::Lines;
using testing::MemoryLogger;
using Texts = std::vector<std::string>;

constexpr TechnologyMask kMask = kSystemTechnologyMask;

// Messages of the parameter checks, as the consistency check words them.
const std::string kBorderAboveInterior =
    "Point distribution parameters:\n\tPreferably, 'Border point influence region' is less than or "
    "equal to "
    "'Interior point influence region'";
const std::string kOffsetAboveInterior =
    "Point distribution parameters:\n\tPreferably, 'No Support offset' is less than or equal to "
    "'Interior point "
    "influence region'";
// A "must" text like this one is logged as an error and refuses the job. The "Preferably" texts
// above are warnings and leave it accepted.
const std::string kInteriorBelowHalfBeam =
    "Point distribution parameters, Machine parameters:\n\t'Interior point influence region' must "
    "be greater "
    "than or equal to half 'laser beam diameter'";
// Logged once, after the checks of the inputs have passed. A job refused at a later input
// therefore lacks it, even when an earlier input has a zone.
const std::string kZonesEnabled =
    "No support zone(s) enabled. Unsupported surfaces will lead to deformed surfaces and possible "
    "build failures";

// Puts the test's own folder in place of "@" in the expected messages. The mark may stand in the
// middle of a text, as in "File does not exist | @/none.stl".
std::vector<std::wstring> Expanded(const JobFolder& folder, const Texts& texts) {
  std::vector<std::wstring> out;
  for (const std::string& t : texts) out.push_back(folder.WideExpand(t));
  return out;
}

using JobPtr = std::unique_ptr<VorpexJob, decltype(&DestroyVorpexJob)>;
// The job has to go back through DestroyVorpexJob, so that function is the pointer's deleter and
// the type names its signature.
JobPtr NewJob() { return JobPtr(CreateVorpexJob(kMask), DestroyVorpexJob); }

// The files most rows use: the default parameter file (a diamond width of
// 6), two inputs, and parameter files with a point distribution of their own.
void WriteJobFiles(const JobFolder& folder) {
  // The margin is left at its default of 1.5, which half of 6 easily covers, so the default file
  // on its own gives no message.
  folder.ParameterFile("def.vorpex_par", 16, "<Grid><DiamondWidth>6 </DiamondWidth></Grid>");
  folder.Write("in.stl");
  folder.Write("in2.stl");
  folder.ParameterFile("v15.vorpex_par", 15);
  folder.ParameterFile("v17.vorpex_par", 17);
  // 3.5 lies above the default interior region, which earns a warning and no refusal.
  folder.ParameterFile(
      "pdwarn.vorpex_par", 16,
      "<PointDistribution><BorderPointInfluenceRegion>3.5 </BorderPointInfluenceRegion>"
      "</PointDistribution>");
  // 0.05 is less than half the laser beam diameter, which is an error. It also drops below the
  // default border region and offset, so two warnings come with it.
  folder.ParameterFile(
      "pderror.vorpex_par", 16,
      "<PointDistribution><PointInfluenceRegion>0.05 </PointInfluenceRegion></PointDistribution>");
  // "middle" is no known choice name. The file still loads, with a warning and with "Top" used.
  folder.ParameterFile("adjusted.vorpex_par", 16, "<StlInput><SlicePosition>middle</SlicePosition></StlInput>");
  // An offset of -1 is limited to 0 with a warning. It sits in the point distribution, the group
  // for which a part's own file counts.
  folder.ParameterFile("pdadjusted.vorpex_par", 16,
                       "<PointDistribution><XYOffset>-1</XYOffset></PointDistribution>");
  // A margin of 4.5 needs a diamond width of at least 9, which this file does not set, hence an
  // error. A strain of 0.2 is 20%, above the preferred 10%, hence a warning.
  folder.ParameterFile("inconsistent.vorpex_par", 16,
                       "<Material><Resin><TensileStrain>0.2 </TensileStrain></Resin></Material>"
                       "<Grid><MarginToPart>4.5 </MarginToPart></Grid>");
}

// ---------------------------------------------------------------- versions

struct VersionRow {
  // One parameter file and the verdict on it. Error and Detail matter only for refused rows; a
  // null Detail means that the message ends after the path.
  const char* Name;
  const char* Bytes;  // null: no file
  bool Accepted;
  const char* Error;  // the error's description when refused
  const char* Detail = nullptr;  // its sub-line after the path, if any
};
void PrintTo(const VersionRow& row, std::ostream* os) { *os << row.Name; }

class ParameterFileVersions : public ::testing::TestWithParam<VersionRow> {};

// Accepts version 16 alone: older files and files without a version count as out of date, and 17
// as too recent. A file that cannot be read as a parameter file, or that holds a value of the
// wrong kind, is refused with its own message.
TEST_P(ParameterFileVersions, OnlyTheCurrentVersionIsAccepted) {
  const VersionRow& row = GetParam();
  JobFolder folder;
  const std::wstring path = folder.WideExpand("@/p.vorpex_par");
  // Without this write the path names no file, which is the case of the "Missing" row.
  if (row.Bytes) folder.Write("p.vorpex_par", row.Bytes);
  VyrVorpexParameters set;
  set.Grid.MarginToPart.Value = 3;  // the defaults pass puts back 1.5
  MemoryLogger logger;

  EXPECT_EQ(CheckParameterFileVersion(set, path, kMask, logger), row.Accepted);
  EXPECT_TRUE(logger.Warnings.empty());
  if (row.Accepted) {
    EXPECT_TRUE(logger.Errors.empty());
    EXPECT_EQ(set.Version, 16u);
    // 5 is the value in the file; the margin below is not in it and so comes from the defaults.
    EXPECT_EQ(set.Grid.DiamondWidth.Value, 5);
    EXPECT_EQ(set.Grid.MarginToPart.Value, 1.5);
  } else {
    // Lines joins a message's description and sub-lines with " | ", so the expected line is the
    // error, the path and, where there is one, the reader's reason.
    std::wstring line = Platform::Utf8ToWString(row.Error) + L" | " + path;
    if (row.Detail != nullptr) line += L" | " + Platform::Utf8ToWString(row.Detail);
    EXPECT_EQ(Lines(logger.Errors), std::vector<std::wstring>{line});
  }
}

// The argument goes in ahead of the Grid element and may hold more than a version. The rows with
// bad values append further elements to it.
#define VORPEX_PARAMETER_DOCUMENT(version)                   \
  "<?xml version=\"1.0\"?><vyr:ProjectFile "                 \
  "xmlns:vyr=\"urn:veltrane\"><VorpexParameterFile>" version \
  "<Grid><DiamondWidth>5 </DiamondWidth></Grid></VorpexParameterFile></vyr:ProjectFile>"
// The # operator turns the number into text, so VORPEX_VERSION(16) joins with its neighbours into
// one literal.
#define VORPEX_VERSION(n) "<Version><ParameterFileVersion>" #n " </ParameterFileVersion></Version>"

// clang-format off
const VersionRow kVersionRows[] = {
    {"Version16", VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(16)), true, nullptr},
    {"Version15", VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(15)), false, "The parameter file is out of date"},
    {"Version13", VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(13)), false, "The parameter file is out of date"},
    {"NoVersion", VORPEX_PARAMETER_DOCUMENT(""), false, "The parameter file is out of date"},
    {"Version17", VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(17)), false,
     "The parameter file is more recent than the one used in this application"},
    {"Missing", nullptr, false, "File does not exist or is not valid"},
    {"OtherDocument",
     "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><Other/></vyr:ProjectFile>",
     false, "File does not exist or is not valid", "not a support parameter file"},
    // The reader's own reason comes after the path.
    {"CutShort", "<?xml version=\"1.0\"?><vyr:ProjectFile xmlns:vyr=\"urn:veltrane\"><VorpexParam", false,
     "File does not exist or is not valid", "Internal Parsing Error"},
    {"TextForANumber",
     VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(16) "<StlInput><LayerThickness>abc</LayerThickness></StlInput>"),
     false, "Invalid value in the parameter file", "StlInput/LayerThickness: \"abc\" is not a finite number"},
    {"FractionForAWholeNumber",
     VORPEX_PARAMETER_DOCUMENT(VORPEX_VERSION(16) "<Grid><ColumnHeightToWidthRatio>7.5</ColumnHeightToWidthRatio>"
                                                  "</Grid>"),
     false, "Invalid value in the parameter file",
     "Grid/ColumnHeightToWidthRatio: \"7.5\" is not a whole number"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SetUp, ParameterFileVersions, ::testing::ValuesIn(kVersionRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// A value limited to its range or an unknown choice name is no failure: a
// warning names the file, the parameter, the text and the value used, in the
// log and in the list the program shows; a file loaded again reports none.
TEST(ParameterFileVersions, AdjustedValuesAreWarnedOnce) {
  JobFolder folder;
  const std::wstring path = folder.ParameterFile(
      "p.vorpex_par", 16,
      "<StlInput><LayerThickness>-0.1</LayerThickness><SlicePosition>middle</SlicePosition></StlInput>");
  // -0.1 lies below the range and becomes its lower end, 0.0001. The unknown choice is ignored and
  // leaves "Top" in force. Neither stops the load.
  const std::vector<std::wstring> expected = {
      L"Parameter value outside its range, limited to it | " + path +
          L" | StlInput/LayerThickness: \"-0.1\" in the file, 0.0001 used",
      L"Unknown parameter choice, ignored | " + path + L" | StlInput/SlicePosition: \"middle\" in the file, "
                                                        L"\"Top\" used"};
  VyrVorpexParameters set;
  MemoryLogger logger;
  std::vector<LogMessage> shown;
  // The optional last argument receives the same warnings as the logger.
  ASSERT_TRUE(CheckParameterFileVersion(set, path, kMask, logger, &shown));
  EXPECT_TRUE(logger.Errors.empty());
  EXPECT_EQ(Lines(logger.Warnings), expected);
  EXPECT_EQ(Lines(shown), expected);
  EXPECT_EQ(set.StlInput.LayerThickness.Value, 0.0001);

  MemoryLogger again;
  // A fresh logger makes sure that the empty list comes from the repeated load and not from
  // entries already counted.
  ASSERT_TRUE(CheckParameterFileVersion(set, path, kMask, again));
  EXPECT_TRUE(again.Warnings.empty());
}

// ---------------------------------------------------------------- outcomes

struct OutcomeRow {
  // One command line and the whole outcome of setting it up. Errors and Warnings are compared in
  // full and in order, so an extra message fails a row as well as a missing one.
  const char* Name;
  Texts Files;  // further dummy files
  Texts Args;
  bool Accepted;
  // The parts registered when the set-up ends, also after a refusal: parts accepted before the
  // failing input stay in the job.
  size_t Parts;
  Texts Errors;  // "description | sub-line"
  Texts Warnings;
};
void PrintTo(const OutcomeRow& row, std::ostream* os) { *os << row.Name; }

class SetUpOutcomes : public ::testing::TestWithParam<OutcomeRow> {};

// The set-up stops at its first error. With "-t" on the first input and a bare second one, the
// first becomes a part and the second is refused for lack of outputs, which leaves one part and
// one message. When the first input has an output instead, the second needs none.
TEST_P(SetUpOutcomes, LogsTheMessagesOfTheFirstFailure) {
  const OutcomeRow& row = GetParam();
  JobFolder folder;
  WriteJobFiles(folder);
  for (const std::string& f : row.Files) folder.Write(f);
  // Parsing only records the requests. A missing input or an unsuitable zone type comes to light
  // in the set-up.
  const CommandLineSettings settings = folder.Parse(row.Args).Settings;
  JobPtr job = NewJob();
  MemoryLogger logger;

  EXPECT_EQ(SetUpJobs(*job, kMask, settings, logger, nullptr), row.Accepted);
  EXPECT_EQ(job->Parts.size(), row.Parts);
  EXPECT_EQ(Lines(logger.Errors), Expanded(folder, row.Errors));
  EXPECT_EQ(Lines(logger.Warnings), Expanded(folder, row.Warnings));
  // A refusal marks the log as finished, while an accepted job leaves it open for the run.
  EXPECT_EQ(logger.Status.Finished, !row.Errors.empty());
}

// These strings go into the tables below, which are initialised at run time in the order of
// definition. They have to stay above the tables, or the rows would copy strings not yet
// constructed.
const std::string kDef = "@/def.vorpex_par";
const std::string kIn = "@/in.stl";
const std::string kIn2 = "@/in2.stl";
const std::string kOut = "@/out.stl";

// clang-format off
const OutcomeRow kOutcomeRows[] = {
    {"NoInput", {}, {kDef}, false, 0, {"No input selected"}, {}},
    {"MissingInput", {}, {kDef, "@/none.stl", kOut}, false, 0, {"File does not exist | @/none.stl"}, {}},
    {"FirstSequenceWithoutOutputsOrPointWriting", {}, {kDef, kIn}, false, 0,
     {"No output(s) selected to accompany input | @/in.stl"}, {}},
    {"BaseplateOutputsAloneAreNoOutputs", {}, {kDef, kIn, "-ob:@/base.stl"}, false, 0,
     {"No output(s) selected to accompany input | @/in.stl"}, {}},
    {"PointWritingWithoutOutputs", {}, {kDef, kIn, "-t"}, true, 1, {}, {}},
    {"EverySequenceWritesPointsWhenTheFirstHasNoOutputs", {}, {kDef, kIn, "-t", "-a", kIn2}, false, 1,
     {"No output(s) selected to accompany input | @/in2.stl"}, {}},
    {"LaterSequencesNeedNoOutputs", {}, {kDef, kIn, kOut, "-a", kIn2}, true, 2, {}, {}},
    // A point file to reuse that is missing is the run's to report: it
    // computes the points.
    {"PointsToReuseNamedAfterTheInputMissing", {}, {kDef, kIn, kOut, "-r"}, true, 1, {}, {}},
    {"PointsToReuseMissing", {"in.vorpex_pnts"}, {kDef, kIn, kOut, "-r:@/old.vorpex_pnts"}, true, 1, {}, {}},
    {"PointsToReuseNamedAfterTheInput", {"in.vorpex_pnts"}, {kDef, kIn, kOut, "-r"}, true, 1, {}, {}},
    {"PointsToWriteBelowAFile", {"blocker"}, {kDef, kIn, kOut, "-t:@/blocker/p.vorpex_pnts"}, false, 0,
     {"Directory can not be created or file is not writable | @/blocker/p.vorpex_pnts | Not a directory"}, {}},
    {"PointsToWriteAtAFolder", {"in.vorpex_pnts/inside"}, {kDef, kIn, kOut, "-t"}, false, 0,
     {"Directory can not be created or file is not writable | @/in.vorpex_pnts | Is a directory"}, {}},
    {"ZoneOfAnotherType", {"zone.txt"}, {kDef, kIn, kOut, "-ns:@/zone.txt"}, false, 0,
     {"Only cli, slc, sli and stl files are accepted for no-support zones | @/zone.txt"}, {}},
    {"ZoneWithoutType", {"zone"}, {kDef, kIn, kOut, "-ns:@/zone"}, false, 0,
     {"Only cli, slc, sli and stl files are accepted for no-support zones | @/zone"}, {}},
    {"ZoneWithoutPath", {}, {kDef, kIn, kOut, "-ns:"}, false, 0,
     {"Only cli, slc, sli and stl files are accepted for no-support zones | "}, {}},
    {"ZoneInCapitalCli", {"ZONE.CLI"}, {kDef, kIn, kOut, "-ns:@/ZONE.CLI"}, true, 1, {},
     {"No-support zones in cli, slc and sli files are deprecated | @/ZONE.CLI", kZonesEnabled}},
    {"ZoneInStl", {"zone.STL"}, {kDef, kIn, kOut, "-ns:@/zone.STL"}, true, 1, {}, {kZonesEnabled}},
    {"ZoneInSlcMissing", {}, {kDef, kIn, kOut, "-ns:@/zone.slc"}, false, 0,
     {"File does not exist | @/zone.slc"},
     {"No-support zones in cli, slc and sli files are deprecated | @/zone.slc"}},
    {"DefaultFileOutOfDate", {}, {"@/v15.vorpex_par", kIn, kOut}, false, 0,
     {"The parameter file is out of date | @/v15.vorpex_par"}, {}},
    {"DefaultFileMissing", {}, {"@/none.vorpex_par", kIn, kOut}, false, 0,
     {"File does not exist or is not valid | @/none.vorpex_par"}, {}},
    {"OwnFileMoreRecent", {}, {kDef, kIn, kOut, "-ps:@/v17.vorpex_par"}, false, 0,
     {"The parameter file is more recent than the one used in this application | @/v17.vorpex_par"}, {}},
    {"OwnFileOutOfDate", {}, {kDef, kIn, kOut, "-ps:@/v15.vorpex_par"}, false, 0,
     {"The parameter file is out of date | @/v15.vorpex_par"}, {}},
    {"DefaultFileInconsistent", {}, {"@/inconsistent.vorpex_par", kIn, kOut}, false, 0,
     {"Grid parameters:\n\t'Margin to part' must be less than or equal to half 'Diamond width'"},
     {"Material parameters:\n\tPreferably 'Maximum tensile strain' is less than or equal to 10% "
      "(The absolute maximum value corresponds to the yield point of the material)"}},
    {"OwnPointDistributionWarning", {}, {kDef, kIn, kOut, "-ps:@/pdwarn.vorpex_par"}, true, 1, {},
     {kBorderAboveInterior + " | Parameter file: @/pdwarn.vorpex_par"}},
    {"OwnPointDistributionError", {}, {kDef, kIn, kOut, "-ps:@/pderror.vorpex_par"}, false, 0,
     {kInteriorBelowHalfBeam + " | Parameter file: @/pderror.vorpex_par"},
     {kOffsetAboveInterior + " | Parameter file: @/pderror.vorpex_par",
      kBorderAboveInterior + " | Parameter file: @/pderror.vorpex_par"}},
    // The default file named again for an input is no file of its own: its
    // messages are not repeated (the rebuilt command line leaves it out too).
    {"DefaultFileNamedAgain", {}, {"@/pdwarn.vorpex_par", kIn, kOut, "-ps:@/pdwarn.vorpex_par"}, true, 1, {},
     {kBorderAboveInterior}},
    // Each file's adjusted values are warned once, however many inputs use it.
    {"AdjustedValuesOfEachFile", {},
     {"@/adjusted.vorpex_par", kIn, kOut, "-a", kIn2, "-a", kIn, "-ps:@/pdadjusted.vorpex_par"}, true, 3, {},
     {"Unknown parameter choice, ignored | @/adjusted.vorpex_par | StlInput/SlicePosition: \"middle\" in the "
      "file, \"Top\" used",
      "Parameter value outside its range, limited to it | @/pdadjusted.vorpex_par | PointDistribution/XYOffset: "
      "\"-1\" in the file, 0 used"}},
    {"FailureKeepsEarlierPartsAndSkipsTheZoneWarning", {"zone.stl"},
     {kDef, kIn, kOut, "-ns:@/zone.stl", "-a", "@/none.stl"}, false, 1,
     {"File does not exist | @/none.stl"}, {}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SetUp, SetUpOutcomes, ::testing::ValuesIn(kOutcomeRows),
                         [](const auto& info) { return std::string(info.param.Name); });

// The plain logger keeps neither messages nor a finished status, so the return value alone tells
// the caller of the refusal.
TEST(SetUpOutcomes, WithoutALogFileARefusalRecordsNothing) {
  JobFolder folder;
  WriteJobFiles(folder);
  JobPtr job = NewJob();
  VorpexLoggerStub logger;
  EXPECT_FALSE(
      SetUpJobs(*job, kMask, folder.Parse({kDef, "@/none.stl", kOut}).Settings, logger, nullptr));
  EXPECT_TRUE(logger.Errors.empty());
  EXPECT_FALSE(logger.Status.Finished);
}

// ---------------------------------------------------------------- the parts

class NullBar : public IProgressBar {
 public:
  // Does nothing; the test below only needs an address to put into the job's progress bar pointer.
  void SetText(const std::wstring&) override {}
  int32_t SetPercent(double) override { return 0; }
  const wchar_t* StageName(uint8_t) override { return L""; }
};

// Fills a job with remains of an earlier one, sets it up from a command line with two inputs, and
// checks that the remains are gone and that each part took just its own requests.
TEST(SetUpParts, EverySequenceBecomesAPartOfAJobStartedAfresh) {
  JobFolder folder;
  WriteJobFiles(folder);
  folder.Write("old.vorpex_pnts");
  folder.Write("zone.stl");
  JobPtr job = NewJob();
  // From here to the margin of 3, each value differs from what a fresh set-up leaves, so anything
  // not reset shows up in the checks below.
  job->AddPart(L"/left/over.stl", nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(L"/left/over.slc", 0);
  job->AddBaseplateOutput(L"/left/base.stl");
  job->InputUnits = 1;
  job->ColoredStl = 1;
  uint16_t cell = 0;
  NullBar bar;
  job->ProgressCell = &cell;
  job->ProgressBar = &bar;
  job->Parameters.Grid.MarginToPart.Value = 3;
  MemoryLogger logger;
  // What stands before "-a" belongs to in.stl: its outputs, the points to reuse and the zone. What
  // follows belongs to in2.stl: "-t" and the parameter file of its own. The last three are
  // switches of the whole run.
  const CommandLineSettings settings =
      folder
          .Parse({kDef, kIn, kOut, "-ob:@/base.stl", "-r:@/old.vorpex_pnts", "-ns:@/zone.stl", "-a",
                  kIn2, "-t", "-ps:@/pdwarn.vorpex_par", "-c", "-i", "-p"})
          .Settings;

  ASSERT_TRUE(SetUpJobs(*job, kMask, settings, logger, nullptr));

  EXPECT_TRUE(logger.Errors.empty());
  // The zone belongs to the first input, yet its warning comes after that of the second input's
  // parameter file, since it waits until the inputs have been checked.
  EXPECT_EQ(Lines(logger.Warnings),
            Expanded(folder, {kBorderAboveInterior + " | Parameter file: @/pdwarn.vorpex_par",
                              kZonesEnabled}));
  // The job: nothing left over; the switches are the program's to set.
  EXPECT_TRUE(job->Outputs.empty());
  // The outputs named on the command line are not registered here either, so both lists end up
  // empty.
  EXPECT_TRUE(job->BaseplateOutputs.empty());
  EXPECT_EQ(job->InputUnits, 0u);
  EXPECT_EQ(job->ColoredStl, 0);
  EXPECT_EQ(job->ProgressCell, nullptr);
  EXPECT_EQ(job->ProgressBar, nullptr);
  EXPECT_EQ(job->Parameters.Grid.DiamondWidth.Value, 6);
  EXPECT_EQ(job->Parameters.Grid.MarginToPart.Value, 1.5);
  // Still the default, although the second part's file says 3.5: a part's own file does not reach
  // the job's shared set.
  EXPECT_EQ(job->Parameters.PointDistribution.BorderPointInfluenceRegion.Value, 1.5);

  ASSERT_EQ(job->Parts.size(), 2u);
  const JobPart& first = job->Parts[0];
  EXPECT_EQ(first.InputPath, folder.WideExpand(kIn));
  EXPECT_TRUE(first.HasReusePoints);
  EXPECT_EQ(first.ReusePointsPath, folder.WideExpand("@/old.vorpex_pnts"));
  EXPECT_FALSE(first.HasWritePoints);
  EXPECT_TRUE(first.HasNoSupportZone);
  EXPECT_EQ(first.NoSupportZonePath, folder.WideExpand("@/zone.stl"));
  // A part without "-ps:" still has a parameter set to itself, holding the values of the default
  // file.
  ASSERT_NE(first.OwnParameters, nullptr);
  EXPECT_EQ(first.OwnParameters->Grid.DiamondWidth.Value, 6);
  EXPECT_EQ(first.OwnParameters->PointDistribution.BorderPointInfluenceRegion.Value, 1.5);

  const JobPart& second = job->Parts[1];
  EXPECT_EQ(second.InputPath, folder.WideExpand(kIn2));
  EXPECT_FALSE(second.HasReusePoints);
  EXPECT_TRUE(second.HasWritePoints);
  // "-t" came without a path, so the name derives from the input: in2.stl gives in2.vorpex_pnts.
  EXPECT_EQ(second.WritePointsPath, folder.WideExpand("@/in2.vorpex_pnts"));
  EXPECT_FALSE(second.HasNoSupportZone);
  ASSERT_NE(second.OwnParameters, nullptr);
  // Both sources meet in this set: the width of 6 comes from the default file and the border
  // region of 3.5 from the part's own.
  EXPECT_EQ(second.OwnParameters->Grid.DiamondWidth.Value, 6);
  EXPECT_EQ(second.OwnParameters->PointDistribution.BorderPointInfluenceRegion.Value, 3.5);
  EXPECT_FALSE(folder.Exists("in2.vorpex_pnts")) << "the point file is written by the run only";
}

// A part's own parameter file counts for its point distribution only.
TEST(SetUpParts, OwnParameterFileChangesOnlyThePointDistribution) {
  JobFolder folder;
  folder.Write("in.stl");
  const std::wstring defaultFile = folder.WideExpand("@/def.vorpex_par");
  const std::wstring ownFile = folder.WideExpand("@/own.vorpex_par");
  // The default file holds the table's defaults and the part's own file a set made to differ, so
  // each record of the part shows which file it came from.
  const VyrVorpexParameters tableDefaults;
  const VyrVorpexParameters distinct = testing::DistinctSet();
  ASSERT_TRUE(SaveParameterFile(defaultFile, tableDefaults, false));
  ASSERT_TRUE(SaveParameterFile(ownFile, distinct, false));
  JobPtr job = NewJob();
  MemoryLogger logger;

  ASSERT_TRUE(SetUpJobs(*job, kMask,
                        folder.Parse({kDef, kIn, kOut, "-ps:@/own.vorpex_par"}).Settings, logger,
                        nullptr));
  ASSERT_EQ(job->Parts.size(), 1u);
  const VyrVorpexParameters& part = *job->Parts[0].OwnParameters;
  size_t fromOwnFile = 0;
  // Walks the whole parameter table and picks the expected source by the record's group, so a
  // record added to the table is covered without a change here.
  for (const ParameterDescriptor& d : ParameterTable()) {
    const bool pointDistribution = d.Group == ParameterGroup::PointDistribution;
    const VyrVorpexParameters& expected = pointDistribution ? distinct : tableDefaults;
    EXPECT_TRUE(ValueEqual(d, part, expected)) << testing::RecordName(d);
    EXPECT_TRUE(ValueEqual(d, job->Parameters, tableDefaults)) << testing::RecordName(d);
    // Counts the records that can tell the two files apart. If they were equal, the comparisons
    // above would pass whichever file was used.
    if (pointDistribution && !ValueEqual(d, distinct, tableDefaults)) ++fromOwnFile;
  }
  // The number follows the table: a record added to or taken from the point distribution group
  // changes it.
  EXPECT_EQ(fromOwnFile, 5u) << "every point-distribution record differs between the files";
}

// TakeSharedRecords fills a part's set from the defaults but leaves alone the point distribution,
// the version and locked records. Here the locked width stays 5 against 7, the unlocked margin
// becomes 2, the offset stays 0.2 against 0.4, and the version stays 16 against 15.
TEST(SetUpParts, ALockedRecordOfThePartSetIsNotOverwritten) {
  VyrVorpexParameters part, defaults;
  part.Grid.DiamondWidth.Value = 5;
  part.Grid.DiamondWidth.Locked = 1;
  part.PointDistribution.XYOffset.Value = 0.2;
  part.Version = 16;
  defaults.Grid.DiamondWidth.Value = 7;
  defaults.Grid.MarginToPart.Value = 2;
  defaults.Grid.MarginToPart.IsSet = 1;
  defaults.PointDistribution.XYOffset.Value = 0.4;
  defaults.Version = 15;

  detail::TakeSharedRecords(part, defaults);

  EXPECT_EQ(part.Grid.DiamondWidth.Value, 5);
  EXPECT_EQ(part.Grid.MarginToPart.Value, 2);
  EXPECT_EQ(part.Grid.MarginToPart.IsSet, 1) << "records are copied whole";
  EXPECT_EQ(part.PointDistribution.XYOffset.Value, 0.2);
  EXPECT_EQ(part.Version, 16u);
}

// ---------------------------------------------------------------- point files

struct PointWriteRow {
  // One request to write points. MadeFolder and OldContent are null where the check should create
  // no folder or where no point file exists beforehand.
  const char* Name;
  Texts Args;
  const char* PointFile;   // the path the part writes, "@"-relative
  const char* MadeFolder;  // a folder the check creates, or null
  const char* OldContent;  // an existing point file's content, or null
};
void PrintTo(const PointWriteRow& row, std::ostream* os) { *os << row.Name; }

class PointWriting : public ::testing::TestWithParam<PointWriteRow> {};

// The set-up checks that the point file can be written without leaving one behind. It may create
// the folders on the way, but an existing file must keep its content and a new one must not
// appear.
TEST_P(PointWriting, TheCheckCreatesNoFile) {
  const PointWriteRow& row = GetParam();
  JobFolder folder;
  WriteJobFiles(folder);
  // An input without an extension, for the row in which the suffix is appended and not exchanged.
  folder.Write("noext");
  // Drops the leading "@/", because Write and Exists take names relative to the folder while
  // Expand takes the marked form: "@/in.vorpex_pnts" becomes "in.vorpex_pnts".
  const std::string pointFile = std::string(row.PointFile).substr(2);
  if (row.OldContent) folder.Write(pointFile, row.OldContent);
  JobPtr job = NewJob();
  MemoryLogger logger;

  ASSERT_TRUE(SetUpJobs(*job, kMask, folder.Parse(row.Args).Settings, logger, nullptr));
  ASSERT_EQ(job->Parts.size(), 1u);
  EXPECT_EQ(job->Parts[0].WritePointsPath, folder.WideExpand(row.PointFile));
  if (row.MadeFolder) {
    EXPECT_TRUE(std::filesystem::is_directory(folder.Expand(row.MadeFolder)));
  }
  if (row.OldContent) {
    std::ifstream in(folder.Expand(row.PointFile));
    // One line is enough, as the old content in the table has no line break. A file emptied by the
    // check would give an empty string and fail.
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, row.OldContent);
  } else {
    EXPECT_FALSE(folder.Exists(pointFile));
  }
}

// clang-format off
const PointWriteRow kPointWriteRows[] = {
    {"NamedAfterTheInput", {kDef, kIn, "-t"}, "@/in.vorpex_pnts", nullptr, nullptr},
    {"EmptyPathNamedAfterTheInput", {kDef, kIn, kOut, "-t:"}, "@/in.vorpex_pnts", nullptr, nullptr},
    {"InputWithoutExtension", {kDef, "@/noext", "-t"}, "@/noext.vorpex_pnts", nullptr, nullptr},
    {"GivenPathInNewFolders", {kDef, kIn, "-t:@/cache/deep/p.vorpex_pnts"}, "@/cache/deep/p.vorpex_pnts",
     "@/cache/deep", nullptr},
    {"ExistingFileKept", {kDef, kIn, "-t"}, "@/in.vorpex_pnts", nullptr, "earlier points"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SetUp, PointWriting, ::testing::ValuesIn(kPointWriteRows),
                         [](const auto& info) { return std::string(info.param.Name); });

struct DerivedRow {
  const wchar_t* Path;
  const wchar_t* Suffix;
  const wchar_t* Derived;
};

// Only a dot after the last slash starts an extension, so "/jobs.v1/in" keeps its folder's dot and
// just gains the suffix. Of several dots the last one counts: "in.v2.STL" becomes
// "in.v2.vorpex_pnts". A bare dot at the end is dropped too. The suffix replaces the dot itself
// and so must bring its own, or none, as "_log.xml" does.
TEST(DerivedFileName, ReplacesTheExtensionOfTheLastComponent) {
  const DerivedRow rows[] = {
      {L"/jobs/in.stl", L".vorpex_pnts", L"/jobs/in.vorpex_pnts"},
      {L"/jobs/in.v2.STL", L".vorpex_pnts", L"/jobs/in.v2.vorpex_pnts"},
      {L"/jobs.v1/in", L".vorpex_pnts", L"/jobs.v1/in.vorpex_pnts"},
      {L"in", L".vorpex_pnts", L"in.vorpex_pnts"},
      {L"rel/in.slc", L".vorpex_pnts", L"rel/in.vorpex_pnts"},
      {L"/jobs/in.", L".vorpex_pnts", L"/jobs/in.vorpex_pnts"},
      {L"/jobs/in.stl", L"_log.xml", L"/jobs/in_log.xml"},
  };
  for (const DerivedRow& row : rows) {
    EXPECT_EQ(DerivedFileName(row.Path, row.Suffix), row.Derived)
        << Platform::WStringToUtf8(row.Path);
  }
  // PointFileName follows the same rule with the point file suffix filled in.
  EXPECT_EQ(PointFileName(L"/jobs/part.cli"), L"/jobs/part.vorpex_pnts");
}

// ---------------------------------------------------------------- agreement

struct AgreementRow {
  // A command line to rebuild, with the further files it needs. Each row has to give a message or
  // at least two parts, which the test itself checks.
  const char* Name;
  Texts Files;
  Texts Args;
};
void PrintTo(const AgreementRow& row, std::ostream* os) { *os << row.Name; }

class RebuiltCommandLine : public ::testing::TestWithParam<AgreementRow> {};

// A job and its logger for one set-up. The initialiser makes a new job for each result, so the two
// runs under comparison share no state.
struct SetUpResult {
  bool Accepted = false;
  JobPtr Job = NewJob();
  MemoryLogger Logger;
};

// Fills the result through a reference, as the job's unique pointer cannot be copied.
void SetUpFrom(const CommandLineSettings& settings, SetUpResult& result) {
  result.Accepted = SetUpJobs(*result.Job, kMask, settings, result.Logger, nullptr);
}

// The command line rebuilt for a replica sets up the same job, with the
// same messages, as the command line it was built from.
TEST_P(RebuiltCommandLine, SetsUpTheSameJob) {
  const AgreementRow& row = GetParam();
  JobFolder folder;
  WriteJobFiles(folder);
  for (const std::string& f : row.Files) folder.Write(f);
  const CommandLineParser original = folder.Parse(row.Args);
  // The rebuilt text is compared for complete command lines only, so a row that does not parse to
  // its end stops here.
  ASSERT_EQ(original.State, ParseState::ExpectDestinations);
  folder.Write("cmd_line.txt", Platform::WStringToUtf8(BuildCommandLineText(original)));
  // Puts the parser by hand into the state of one that stopped at a command file. ReadCommandFiles
  // then parses the rebuilt text as if it were the arguments.
  CommandLineParser replay;
  replay.State = ParseState::Stopped;
  replay.Settings.CommandFile = folder.WideExpand("@/cmd_line.txt");
  ASSERT_EQ(ReadCommandFiles(replay).Status, CommandFileStatus::Read);

  SetUpResult before, after;
  // Both set-ups work in the same folder, one after the other. The second finds folders that the
  // first created for its point files, which must not change its outcome.
  SetUpFrom(original.Settings, before);
  SetUpFrom(replay.Settings, after);

  EXPECT_EQ(after.Accepted, before.Accepted);
  EXPECT_EQ(Lines(after.Logger.Errors), Lines(before.Logger.Errors));
  EXPECT_EQ(Lines(after.Logger.Warnings), Lines(before.Logger.Warnings));
  // Guards against a row that proves nothing: two accepted jobs of one part without a message
  // could agree by chance. PointRequestsWithoutPaths logs nothing and passes with its two parts.
  EXPECT_FALSE(before.Logger.Errors.empty() && before.Logger.Warnings.empty() &&
               before.Job->Parts.size() < 2)
      << "every row shows something to compare";
  // Has to stop the test on a mismatch, because the loop reads both lists with one index.
  ASSERT_EQ(after.Job->Parts.size(), before.Job->Parts.size());
  for (size_t k = 0; k < before.Job->Parts.size(); ++k) {
    const JobPart& a = before.Job->Parts[k];
    const JobPart& b = after.Job->Parts[k];
    // The paths must match as they stand: the rebuilt line names the original files, and points
    // requested without a path must again take their name from the input.
    EXPECT_EQ(b.InputPath, a.InputPath);
    EXPECT_EQ(b.HasReusePoints, a.HasReusePoints);
    EXPECT_EQ(b.ReusePointsPath, a.ReusePointsPath);
    EXPECT_EQ(b.HasWritePoints, a.HasWritePoints);
    EXPECT_EQ(b.WritePointsPath, a.WritePointsPath);
    EXPECT_EQ(b.HasNoSupportZone, a.HasNoSupportZone);
    EXPECT_EQ(b.NoSupportZonePath, a.NoSupportZonePath);
    // Both pointers are checked before they are dereferenced in the next line.
    ASSERT_TRUE(a.OwnParameters && b.OwnParameters);
    EXPECT_TRUE(testing::Identical(*a.OwnParameters, *b.OwnParameters));
  }
  EXPECT_TRUE(testing::Identical(after.Job->Parameters, before.Job->Parameters));
}

// clang-format off
const AgreementRow kAgreementRows[] = {
    {"EveryPerInputFormWithPaths",
     {"old.vorpex_pnts", "ZONE.CLI"},
     {kDef, kIn, kOut, "-ob:@/base.stl", "-ps:@/pdwarn.vorpex_par", "-r:@/old.vorpex_pnts",
      "-t:@/new/p.vorpex_pnts", "-ns:@/ZONE.CLI"}},
    {"PointRequestsWithoutPaths", {"in.vorpex_pnts", "in2.vorpex_pnts"},
     {kDef, kIn, kOut, "-r", "-t", "-a", kIn2, "-r:", "-t:"}},
    {"DefaultFileNamedAgain", {}, {"@/pdwarn.vorpex_par", kIn, kOut, "-ps:@/pdwarn.vorpex_par"}},
    {"OwnFileOfALaterSequenceRefused", {}, {kDef, kIn, kOut, "-a", kIn2, "-ps:@/pderror.vorpex_par"}},
    {"ZoneWithoutPath", {}, {kDef, kIn, kOut, "-ns:"}},
    {"OnlyPointsWritten", {}, {kDef, kIn, "-t", "-a", kIn2, "-t:@/p2.vorpex_pnts", "-c", "-i", "-mc:2"}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(SetUp, RebuiltCommandLine, ::testing::ValuesIn(kAgreementRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace Vorpex
