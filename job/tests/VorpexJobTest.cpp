// The job object: adding parts, the refusals before the engine starts, the
// comparison of a part's own set with the job's, and the part order.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "job/VorpexJob.h"
#include "job/tests/support/JobFixtures.h"
#include "job/tests/support/JobTestSupport.h"
#include "parameters/ParameterTable.h"
#include "platform/Abort.h"

namespace Vorpex {
namespace {

using testing::QuickParameters;
using testing::RecordingLogger;
using testing::TempFolder;

using testing::JobPtr;
using testing::NewJob;

// Returns null for no error as well as for several, so a caller must check the result before
// reading it. The pointer refers into the logger's list and holds only while that list stays
// unchanged.
const LogMessage* OnlyError(const VyrVorpexLoggerInfo& log) { return log.Errors.size() == 1 ? &log.Errors[0] : nullptr; }

// --- AddPart ---------------------------------------------------------------

struct AddPartRow {
  const char* Label;
  // Null means the path was not given, while an empty string means it was given without a name;
  // the rows keep the two apart.
  const wchar_t* Reuse;
  const wchar_t* Write;
  const wchar_t* Zone;
};
void PrintTo(const AddPartRow& row, std::ostream* out) { *out << row.Label; }

class AddPartFlags : public ::testing::TestWithParam<AddPartRow> {};

TEST_P(AddPartFlags, EachFlagIsSetExactlyWhenItsPointerIsGiven) {
  const AddPartRow& row = GetParam();
  JobPtr job = NewJob();
  job->AddPart(L"in.stl", nullptr, row.Reuse, row.Write, row.Zone);
  ASSERT_EQ(job->Parts.size(), 1u);
  const JobPart& part = job->Parts[0];
  EXPECT_EQ(part.HasReusePoints, row.Reuse != nullptr);
  // An empty write path still sets this flag, unlike in the run's MInputPart, where the same flag
  // stays false for an empty path.
  EXPECT_EQ(part.HasWritePoints, row.Write != nullptr);
  EXPECT_EQ(part.HasNoSupportZone, row.Zone != nullptr);
  // A null pointer is expected to leave an empty path, so the path alone cannot tell "none" from
  // "all_empty"; only the flags can.
  EXPECT_EQ(part.ReusePointsPath, row.Reuse ? row.Reuse : L"");
  EXPECT_EQ(part.WritePointsPath, row.Write ? row.Write : L"");
  EXPECT_EQ(part.NoSupportZonePath, row.Zone ? row.Zone : L"");
  EXPECT_FALSE(part.OwnParameters) << "added without a set";
}

INSTANTIATE_TEST_SUITE_P(Job, AddPartFlags,
                         ::testing::Values(AddPartRow{"none", nullptr, nullptr, nullptr},
                                           AddPartRow{"all_empty", L"", L"", L""},
                                           AddPartRow{"all_named", L"a.vorpex_pnts", L"b.vorpex_pnts", L"z.stl"},
                                           AddPartRow{"write_only_empty", nullptr, L"", nullptr}),
                         [](const auto& info) { return std::string(info.param.Label); });

TEST(Job, APartSetIsCopiedAndTheCallersSetIsKept) {
  JobPtr job = NewJob();
  VyrVorpexParameters set = QuickParameters();
  set.PointDistribution.XYOffset.Value = 0.25;
  job->AddPart(L"in.stl", &set, nullptr, nullptr, nullptr);
  // The caller's set changes after the part was added. The part must still hold 0.25, which it
  // would not if it kept a pointer to this set.
  set.PointDistribution.XYOffset.Value = 0.5;
  ASSERT_TRUE(job->Parts[0].OwnParameters);
  EXPECT_EQ(job->Parts[0].OwnParameters->PointDistribution.XYOffset.Value, 0.25);
}

TEST(Job, ResetEmptiesTheListsAndClearsTheAbortRequest) {
  JobPtr job = NewJob();
  job->AddPart(L"in.stl", nullptr, nullptr, nullptr, nullptr);
  job->AddOutput(L"out.stl", 0);
  job->AddBaseplateOutput(L"plate.stl");
  job->InputUnits = 1;
  // The request is raised before the reset, so the 0 read below is the work of Reset.
  ScopedAbortRequest abort;
  job->Reset();
  EXPECT_TRUE(job->Parts.empty());
  EXPECT_TRUE(job->Outputs.empty());
  EXPECT_TRUE(job->BaseplateOutputs.empty());
  EXPECT_EQ(AbortRequested().load(), 0);
  EXPECT_EQ(job->InputUnits, 1u) << "Reset leaves the settings";
  DestroyVorpexJob(nullptr);  // allowed, does nothing
}

// --- Refusals ----------------------------------------------------------------

// A job whose parts all pass the checks reaches the engine: without outputs
// and without a point cache destination it fails there with code 7 before
// reading anything. A refused job fails with code 14 instead.
enum class Outcome { Refused, ReachesEngine };

struct RefusalRow {
  const char* Label;
  // Gets the job and the part's set separately. Changing one of them makes the sets differ, while
  // the same change in both leaves only the value itself to be refused.
  void (*Change)(VorpexJob& job, VyrVorpexParameters& partSet);
  Outcome Expected;
};
void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.Label; }

class JobRefusals : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(JobRefusals, RefusedJobsRecordTheParameterErrorAndFail) {
  const RefusalRow& row = GetParam();
  JobPtr job = NewJob();
  // Starts as a copy of the job's set, so the part differs only by what the row changes. The
  // change must come before AddPart, which takes its own copy of the set.
  VyrVorpexParameters partSet = job->Parameters;
  row.Change(*job, partSet);
  // The file need not exist: a refused job stops at the parameter check, and an accepted one stops
  // for want of an output before it reads the input.
  job->AddPart(L"/nonexistent/in.stl", &partSet, nullptr, nullptr, nullptr);
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  // Both outcomes fail the run with one error, so the return value cannot tell them apart and the
  // description has to.
  const LogMessage* error = OnlyError(logger);
  ASSERT_NE(error, nullptr) << "exactly one error";
  if (row.Expected == Outcome::Refused) {
    EXPECT_EQ(error->Description, L"Parameters incorrect and/or uninitialized");
    EXPECT_EQ(error->SubInfo, std::vector<std::wstring>{L"Check the parameter file"});
  } else {
    EXPECT_EQ(error->Description, L"No output selected");
  }
  EXPECT_EQ(logger.Status.OperationInfo, L"Operation failed");
  EXPECT_TRUE(logger.Status.Finished);
}

INSTANTIATE_TEST_SUITE_P(
    Job, JobRefusals,
    ::testing::Values(
        RefusalRow{"input_units_2", [](VorpexJob& j, VyrVorpexParameters&) { j.InputUnits = 2; }, Outcome::Refused},
        RefusalRow{"input_units_1", [](VorpexJob& j, VyrVorpexParameters&) { j.InputUnits = 1; },
                   Outcome::ReachesEngine},
        RefusalRow{"job_set_error",
                   [](VorpexJob& j, VyrVorpexParameters& p) {
                     // A build envelope whose top lies below its bottom.
                     j.Parameters.Machine.RectangularBuildEnvelope.MaxZ.Value = -1;
                     // Set in the part as well, so the refusal comes from the envelope's value and
                     // not from a difference between the two sets.
                     p.Machine.RectangularBuildEnvelope.MaxZ.Value = -1;
                   },
                   Outcome::Refused},
        RefusalRow{"part_rotation", [](VorpexJob&, VyrVorpexParameters& p) { p.Grid.RotationAroundZ.Value = 10; },
                   Outcome::Refused},
        RefusalRow{"part_nan_beam",
                   [](VorpexJob& j, VyrVorpexParameters& p) {
                     // NaN compares unequal even to itself, so giving both sets the same NaN does
                     // not make them equal under an ordinary comparison. Either way the job must
                     // not reach the engine.
                     const double nan = std::numeric_limits<double>::quiet_NaN();
                     j.Parameters.Machine.LaserBeamDiameter.Value = nan;
                     p.Machine.LaserBeamDiameter.Value = nan;
                   },
                   Outcome::Refused},
        RefusalRow{"part_point_distribution",
                   [](VorpexJob&, VyrVorpexParameters& p) {
                     // Two values of the point distribution group change in the part alone, which
                     // is allowed, so the run gets as far as the missing output.
                     p.PointDistribution.PointInfluenceRegion.Value = 2.5;
                     p.PointDistribution.MinimumSelfSupportAngle.Value = 40;
                   },
                   Outcome::ReachesEngine},
        RefusalRow{"part_machine_type", [](VorpexJob&, VyrVorpexParameters& p) { p.Machine.Type.Value = 1; },
                   Outcome::ReachesEngine},
        RefusalRow{"part_suction", [](VorpexJob&, VyrVorpexParameters& p) { p.Machine.MaxSuctionPressure.Value = 3; },
                   Outcome::ReachesEngine}),
    [](const auto& info) { return std::string(info.param.Label); });

// Every record of the parameter table, changed in a part's own set alone:
// the part may differ only in the point distribution group, the machine
// type and the suction pressure.
TEST(Job, APartMayDifferOnlyInItsPointDistributionMachineTypeAndSuction) {
  // A parameter added to the table is covered here without a new row, and it is expected to be
  // refused in a part unless the condition below exempts it.
  for (const ParameterDescriptor& d : ParameterTable()) {
    SCOPED_TRACE(std::wstring(d.Section) + L"/" + std::wstring(d.Name));
    JobPtr job = NewJob();
    // A fresh job and a fresh copy for each record keep the sets apart in exactly one value, so
    // the outcome belongs to that record.
    VyrVorpexParameters partSet = job->Parameters;
    // The address lies inside partSet, so the writes below change the part's set directly. The
    // type given to RecordIn must match the descriptor's type, which is why each case names its
    // own.
    void* group = GroupAddress(partSet, d.Group);
    switch (d.Type) {
      case ParameterType::Double: {
        auto& r = detail::RecordIn<double>(d, group);
        // Steps up, or down when the value is already at its maximum, so the change itself does
        // not push the value past that limit. Otherwise a range error could refuse a record that
        // may differ. With a maximum of 5, a value of 5 becomes 4.999.
        r.Value = r.Value + (r.Value < d.Max ? 1e-3 : -1e-3);
        break;
      }
      case ParameterType::Float: {
        auto& r = detail::RecordIn<float>(d, group);
        r.Value = r.Value + (r.Value < d.Max ? 1e-3f : -1e-3f);
        break;
      }
      case ParameterType::Int32:
      case ParameterType::Enum: {
        // Enum records are stored as int32_t too, so both types share this case. The step is a
        // whole 1: at a maximum of 2, a value of 2 becomes 1.
        auto& r = detail::RecordIn<int32_t>(d, group);
        r.Value = r.Value < d.Max ? r.Value + 1 : r.Value - 1;
        break;
      }
      case ParameterType::UInt16: {
        auto& r = detail::RecordIn<uint16_t>(d, group);
        // The arithmetic is done in int, so the result is narrowed back explicitly.
        r.Value = static_cast<uint16_t>(r.Value < d.Max ? r.Value + 1 : r.Value - 1);
        break;
      }
      case ParameterType::Bool: {
        auto& r = detail::RecordIn<bool>(d, group);
        r.Value = !r.Value;
        break;
      }
    }
    // "Type" counts only in the Machine section, while MaxSuctionPressure is matched by name
    // alone. A further parameter that parts may set for themselves has to be added here.
    const bool mayDiffer = d.Group == ParameterGroup::PointDistribution ||
                           (d.Name == L"Type" && d.Section == L"Machine") || d.Name == L"MaxSuctionPressure";
    job->AddPart(L"/nonexistent/in.stl", &partSet, nullptr, nullptr, nullptr);
    RecordingLogger logger;
    // The result is not checked, because the run is expected to fail in both cases; the one error
    // below shows how far it got.
    job->Run(&logger);
    ASSERT_EQ(logger.Errors.size(), 1u);
    EXPECT_EQ(logger.Errors[0].Description,
              mayDiffer ? L"No output selected" : L"Parameters incorrect and/or uninitialized");
  }
}

// --- Order and paths ---------------------------------------------------------

TEST(Job, PartsRunLargestFileFirstAndEqualSizesInTheOrderAdded) {
  TempFolder dir;
  // The sizes are 10, 30 and 30 bytes, so the expected order is second, third, first. The content
  // is no STL, which is enough because the order is read from the log.
  const std::wstring first = testing::WriteFile(dir, "first.stl", std::string(10, 'x'));
  const std::wstring second = testing::WriteFile(dir, "second.stl", std::string(30, 'x'));
  const std::wstring third = testing::WriteFile(dir, "third.stl", std::string(30, 'x'));
  JobPtr job = NewJob();
  for (const std::wstring* path : {&first, &second, &third}) {
    // The point file gives the job something to write. Without it the run would end with "No
    // output selected" before it read any input.
    job->AddPart(path->c_str(), nullptr, nullptr, dir.WideFile("points").c_str(), nullptr);
  }
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger)) << "none of the files is an STL";
  // The parts are logged in run order even though the run fails, and the three unusable files
  // still give a single error.
  ASSERT_EQ(logger.Platform.Parts.size(), 3u);
  EXPECT_EQ(logger.Platform.Parts[0].InputFileName, second);
  EXPECT_EQ(logger.Platform.Parts[1].InputFileName, third);
  EXPECT_EQ(logger.Platform.Parts[2].InputFileName, first);
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"Invalid or corrupt input file");
}

TEST(Job, AnEmptyWritePathIsFlaggedButWritesNothing) {
  TempFolder dir;
  // A readable cube, so the input cannot be the cause of the failure.
  const std::wstring input = testing::WriteFile(dir, "cube.stl", test::BinaryStl(test::Cube(5, {100, 100, 10})));
  JobPtr job = NewJob();
  // The empty path sets the flag but names no destination. With no output added either, the job
  // has nothing to write and ends like one without any outputs.
  job->AddPart(input.c_str(), nullptr, nullptr, L"", nullptr);
  ASSERT_TRUE(job->Parts[0].HasWritePoints);
  RecordingLogger logger;
  EXPECT_FALSE(job->Run(&logger));
  ASSERT_EQ(logger.Errors.size(), 1u);
  EXPECT_EQ(logger.Errors[0].Description, L"No output selected");
  EXPECT_TRUE(testing::TemporarySliceFilesLeft().empty());
}

}  // namespace
}  // namespace Vorpex
