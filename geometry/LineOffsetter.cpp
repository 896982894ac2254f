#include "geometry/LineOffsetter.h"

#include "geometry/Invariant.h"
#include "geometry/Offsetter.h"
#include "geometry/detail/BorderChecks.h"
#include "geometry/detail/LineOffsetRaster.h"
#include "platform/ThreadSanitizer.h"

namespace Vorpex {

M2dLineOffsetter::M2dLineOffsetter(int spacing) : raster_(std::make_unique<LineOffset::MRaster>(spacing)) {}

M2dLineOffsetter::~M2dLineOffsetter() = default;

int64_t M2dLineOffsetter::Rebuilds() const { return raster_->Rebuilds; }

int32_t M2dLineOffsetter::RowCount() const { return raster_->RowCount; }

void M2dLineOffsetter::Run(const Border& region, Border& allowed, Border& output, int distance) {
  if (!region.FirstContour || !allowed.FirstContour) {
    output.Clear();
    return;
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
  // The region's fork and join happen inside libgomp, which ThreadSanitizer
  // does not see: each section takes a tag of its own from this thread before
  // the region and hands it back after it, so that what a section writes is
  // seen as written before this thread reads it. Empty without ThreadSanitizer.
  void* const outputTag = &output;
  void* const scratchTag = &r.Scratch;
  {
    const CriticalSectionSeen first(outputTag), second(scratchTag);
  }
#pragma omp parallel sections num_threads(2)
  {
#pragma omp section
    {
      const CriticalSectionSeen seen(outputTag);
      OffsetBorder(*in, output, -distance, &options);
    }
#pragma omp section
    {
      const CriticalSectionSeen seen(scratchTag);
      OffsetBorder(*area, r.Scratch, r.Spacing / -2, &options);
    }
  }
  {
    const CriticalSectionSeen first(outputTag), second(scratchTag);
  }
  r.Scratch.Intersection(output, output);

  r.SetUpRaster(*in, distance);
  r.RasterizeRegion(*in);
  r.BuildBlockedSegments(output);
  r.GrowWave();
  if (r.FindUnreachedParts(output)) {
    ++r.Rebuilds;
    r.RebuildOutput(output);
  }
  VORPEX_INVARIANT(detail::AllContoursClosed(output) && detail::NoZeroLengthSides(output));
  VORPEX_INVARIANT(detail::OrientationMatchesArea(output));
}

}  // namespace Vorpex
