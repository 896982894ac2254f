#include "geometry/LineOffsetter.h"

#include "geometry/Invariant.h"
#include "geometry/Offsetter.h"
#include "geometry/detail/BorderChecks.h"
#include "geometry/detail/LineOffsetRaster.h"
#include "platform/Abort.h"
#include "platform/RegionExceptions.h"

namespace Vorpex {

M2dLineOffsetter::M2dLineOffsetter(int spacing) : raster_(std::make_unique<LineOffset::MRaster>(spacing)) {}

M2dLineOffsetter::~M2dLineOffsetter() = default;

int64_t M2dLineOffsetter::Rebuilds() const { return raster_->Rebuilds; }

int32_t M2dLineOffsetter::RowCount() const { return raster_->RowCount; }

bool M2dLineOffsetter::Run(const Border& region, Border& allowed, Border& output, int distance) {
  if (!region.FirstContour || !allowed.FirstContour) {
    output.Clear();
    return true;
  }
  // A cancel that came before the run wakes no second thread: the wave
  // would stop at its first step and the outline be dropped as here.
  if (AbortRequested().load() != 0) {
    output.Clear();
    return false;
  }
  // The two sections write output while reading region and allowed: a caller
  // passing output as one of the inputs gets a copy read instead.
  Border regionCopy, allowedCopy;
  const Border* in = &region;
  const Border* area = &allowed;
  if (&region == &output) in = &regionCopy.CopyFrom(region);
  if (&allowed == &output) area = &allowedCopy.CopyFrom(allowed);

  LineOffset::MRaster& r = *raster_;
  r.Distance = distance;
  OffsetOptions options;
  options.RoundJoins = 1;
  options.ArcTolerance = 1000;
  bool grown = false, widened = false;
  RegionExceptions failures;
#pragma omp parallel sections num_threads(2)
  {
#pragma omp section
    {
      failures.Run([&] { grown = OffsetBorder(*in, output, -distance, &options); });
    }
#pragma omp section
    {
      failures.Run([&] { widened = OffsetBorder(*area, r.Scratch, r.Spacing / -2, &options); });
    }
  }
  failures.Rethrow();
  // The raster's substitute rectangles and the outlines of unreached cells
  // reach up to two spacings beyond the grown region, into the graph boolean.
  if (!grown || !widened || !r.Scratch.Intersection(output, output) ||
      !detail::BorderWithinCoordinateLimit(output, 2 * int64_t{r.Spacing})) {
    output.Clear();
    return false;
  }

  const auto stopped = [&] {
    output.Clear();
    return false;
  };
  if (!r.SetUpRaster(*in, distance) || !r.RasterizeRegion(*in) || !r.BuildBlockedSegments(output) ||
      !r.GrowWave()) {
    return stopped();
  }
  if (r.FindUnreachedParts(output)) {
    if (AbortRequested().load() != 0) return stopped();
    ++r.Rebuilds;
    if (!r.RebuildOutput(output)) return stopped();
  }
  VORPEX_INVARIANT(detail::AllContoursClosed(output) && detail::NoZeroLengthSides(output));
  VORPEX_INVARIANT(detail::OrientationMatchesArea(output));
  return true;
}

}  // namespace Vorpex
