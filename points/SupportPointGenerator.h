#pragma once

// The support point generator: walks one part's layers from the bottom up,
// works out which area of each layer is already carried (by the material of
// the layer below, by the self-supporting overhang of the carried area
// below, or by points placed lower down) and hands the rest to the bubble
// filler, which places the layer's support points into its islands.
//
// It runs on its own thread beside the island classification (it takes each
// layer as soon as the layer's islands mark is set) and the contact window
// (which waits for the points mark the generator sets per layer).
//
// Lengths are internal units (10000 per mm); regions are borders with outer
// contours clockwise and holes counter-clockwise (x right, y up).

#include <cstdint>
#include <memory>

#include "geometry/Border.h"

namespace Vorpex {

class MSharedData;
class M2dLineOffsetter;

// The name of the thread that runs a part's line offsets, beside the
// generator's own (at most 15 characters, as the system keeps them).
inline constexpr char kOffsetThreadName[] = "vx-line-offsets";

class MBubblePackingPointFiller;
class MProgressNodeBase;

// Where the generator's time went, summed over the part's layers (seconds,
// wall time). Nothing reads them to decide.
struct MSupportPointGeneratorStatistics {
  double ReadSeconds = 0;          // reading layer borders
  double LineOffsetterSeconds = 0;  // the line offsetter, on its own thread
  double RegionSeconds = 0;         // offsets and booleans on the generator's thread
  double JoinWaitSeconds = 0;       // waiting for the line offsetter's thread
  double IslandWaitSeconds = 0;     // waiting for the layers' islands marks
  double FillSeconds = 0;           // the bubble filler
  uint64_t FilledLayers = 0;        // layers handed to the filler
  uint64_t LayersRead = 0;          // layer borders read
};

// One part's generator; the job fills the settings, attaches the progress
// item and calls Generate on its point thread.
class MSupportPointGenerator {
 public:
  MSupportPointGenerator();
  ~MSupportPointGenerator();
  MSupportPointGenerator(const MSupportPointGenerator&) = delete;
  MSupportPointGenerator& operator=(const MSupportPointGenerator&) = delete;

  // Result codes.
  enum : int32_t {
    ResultOk = 0,
    ResultOpenContour = 6,
    ResultBadParameter = 14,
    ResultOutsideEnvelope = 16,  // a region grown by the generator would pass the coordinate limit
    ResultAborted = 18
  };

  int32_t ResultCode = ResultOk;
  // Radius of an interior point's influence circle, and of a border point's.
  int32_t PointInfluenceRegion = 0;
  int32_t BorderPointInfluenceRegion = 0;
  // The largest of the part's top contact widths; Generate lowers it to at
  // most BorderPointInfluenceRegion.
  int32_t ContactWidthLimit = 0;
  // The part's layer thickness, set by Generate.
  int64_t LayerStep = 0;
  // Minimum self-support angle in radians.
  double SelfSupportAngle = 0.0;
  // Generate lowers it to at most 2 x min(PointInfluenceRegion, BorderPointInfluenceRegion).
  int32_t NoSupportOffset = 0;
  // How far a layer may reach beyond the carried area of the layer below
  // without support: (int)(LayerStep / tan(SelfSupportAngle)), set by Generate.
  int32_t OverhangDistance = 0;
  int64_t LaserBeamDiameter = 0;
  // The part stands on the platform: its lowest layers count as carried.
  bool BottomSupported = false;

  // The part's progress item, attached by the caller to its node (may be
  // null: no progress is reported). Its Percent is the value last reported.
  MProgressNodeBase* Progress = nullptr;
  double ProgressValue = 0.0;
  double ProgressStep = 0.0;

  // Checks and clamps the settings, builds the line offsetter and the filler
  // and runs ProcessLayers. Reads the part's layers through a layer map copy
  // of its own, taken here on the calling thread and released at the end.
  // True when every layer was processed; otherwise ResultCode says why:
  // 14 a setting, the layer thickness or the beam diameter is not positive,
  // or the part has no layers; 6 a layer holds an open contour; 16 the part
  // lies so near the coordinate limit that a region grown from it would
  // pass the limit; 18 the abort flag was seen. On every false return the points mark of every layer is
  // set, so that no stage waiting for it hangs. Throws std::system_error
  // when the line offsetter's thread cannot be started, std::bad_alloc when
  // memory runs out (the caller then marks the layers).
  bool Generate(MSharedData& part);

  // The layer walk; Generate calls it once the line offsetter and the filler
  // exist. Exposed for tests.
  bool ProcessLayers(MSharedData& part);

  // out := in offset by distance with round joins (arc tolerance 1000); a
  // negative distance grows the material. out may be in. False, out
  // untouched, when the offset would pass the coordinate limit.
  static bool OffsetRegion(const Border& in, Border& out, int32_t distance);

  // Sets the progress item to its final value and reports it when the value
  // last reported is below 100. The job calls it when the generator is left
  // by an exception.
  void FinishProgress();

  const MSupportPointGeneratorStatistics& Statistics() const { return statistics_; }

 private:
  void AdvanceProgress();
  // Sets every points mark (the marks only go from 0 to 1).
  void MarkAllPoints(MSharedData& part);
  bool ProcessFurtherLayers(MSharedData& part, uint64_t first);
  // Reads layer `index` into layer_ through the generator's map copy.
  void ReadLayer(MSharedData& part, uint64_t index);

  std::unique_ptr<M2dLineOffsetter> lineOffsetter_;
  std::unique_ptr<MBubblePackingPointFiller> filler_;
  uint64_t mapIndex_ = 0;

  Border layer_;
  Border previousLayer_;
  Border carried_;
  Border covered_;
  Border reach_;
  Border filled_;
  MSupportPointGeneratorStatistics statistics_;
};

// Body of the line offsetter's thread: covered := the carried region grown
// by |noSupportOffset| through the layer (M2dLineOffsetter::Run). Reads
// carried and layer only; writes covered. Adds its wall time to *seconds
// when given. False when the growth would pass the coordinate limit.
bool RunLineOffsetterThread(M2dLineOffsetter& offsetter, const Border& carried, Border& covered, Border& layer,
                            int32_t noSupportOffset, double* seconds = nullptr);

}  // namespace Vorpex
