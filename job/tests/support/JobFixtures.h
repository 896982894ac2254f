#pragma once

// Fixtures of the pipeline tests: input files made in code (STL meshes,
// slice stacks of squares in SLC, SLI and CLI), a run prepared by hand for
// the input stage, a point cache image, and the temporary slice files a run
// leaves behind.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/ProcessingInfo.h"
#include "job/RunRecords.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobTestSupport.h"
#include "mesh/tests/support/SliceTestSupport.h"
#include "mesh/tests/support/StlFixtures.h"
#include "parameters/Parameters.h"

namespace Vorpex::testing {

// Writes bytes to a file in the folder and returns its wide path.
std::wstring WriteFile(const TempFolder& dir, const std::string& name, const std::string& bytes);
std::string ReadFile(const std::wstring& path);
// Binary STL bytes with every vertex moved by (dx, dy, dz) millimetres.
std::string MovedStl(std::string bytes, float dx, float dy, float dz);

// Slice formats by the job's format ids.
enum SliceFormat : uint16_t { Cli = 0, Sli = 3, Slc = 4 };

// A stack of equal squares (x and y from lo to hi mm, clockwise) at the
// given z values (mm), written in the format as a millimetre file (SLI at
// 100 steps per mm, CLI at 10000, SLC at 1). True when written.
bool WriteSquareStack(const std::wstring& path, SliceFormat format, const std::vector<double>& zMm, double lo,
                      double hi);

// The default parameter set with every pipeline test's quicker slicing:
// layers of 0.2 mm (equal to the top connection's horizontal height, so no
// warning is due).
VyrVorpexParameters QuickParameters();

struct JobDeleter {
  void operator()(VorpexJob* job) const { DestroyVorpexJob(job); }
};
using JobPtr = std::unique_ptr<VorpexJob, JobDeleter>;
// A job made as the program makes it, with the given set.
JobPtr NewJob(const VyrVorpexParameters& parameters = QuickParameters());

// A run prepared by hand for PrepareInputs and the point stage: the
// parameters' settings, parts added with AddPart, a recording logger.
// Temporary slice files are removed at destruction.
class PreparedRun {
 public:
  // logging false: a logger without a run log, which records only what the
  // stages append directly.
  explicit PreparedRun(const VyrVorpexParameters& parameters = QuickParameters(), bool logging = true);
  ~PreparedRun();

  void AddPart(const std::wstring& input, const std::wstring& reuse = {}, const std::wstring& write = {});
  bool Prepare(bool hasOutputs);

  RecordingLogger Logger;
  MGenerationRun Run;
  InternalProgress Progress{Logger, nullptr, nullptr};
  MProcessingInfo Info{Run, Progress};

 private:
  VyrVorpexParameters parameters_;
};

// The bytes of a points-only point cache file: the points (internal units)
// of section 1, as (x, y, z).
std::string PointsOnlyCache(const std::vector<std::array<int32_t, 3>>& points);

// The names of the files "tsgsf..." in the private temporary root.
std::vector<std::string> TemporarySliceFilesLeft();

// The log's errors as one narrow text (description and sub-lines), for
// failure messages.
std::string ErrorText(const VyrVorpexLoggerInfo& log);

// The descriptions of the log's warnings, in order.
std::vector<std::wstring> WarningTexts(const VyrVorpexLoggerInfo& log);

}  // namespace Vorpex::testing
