#include "points/SupportPointGenerator.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

#include "geometry/LineOffsetter.h"
#include "geometry/Offsetter.h"
#include "geometry/UnitScale.h"
#include "mesh/SharedData.h"
#include "platform/Abort.h"
#include "platform/Progress.h"
#include "points/BubbleFiller.h"

namespace Vorpex {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool HasOpenContour(const Border& border) {
  for (const BorderContour* c = border.FirstContour; c; c = c->Next) {
    if (!c->Closed) return true;
  }
  return false;
}

// A thread that runs one job at a time for its owner: Start hands a job
// over, Join waits for it and rethrows what it threw. The destructor waits
// for a running job (its data lives on the owner's side) and ends the
// thread. Hand-overs go through a mutex, which every checker sees.
//
// The thread is named kOffsetThreadName, so that a profiler or a debugger
// tells the line offsets apart from the generator's own work; a part's
// layers above its first are being offset from when it has the name on.
class OffsetThread {
 public:
  OffsetThread() : thread_([this] { Loop(); }) { pthread_setname_np(thread_.native_handle(), kOffsetThreadName); }
  ~OffsetThread() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return !pending_; });
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  OffsetThread(const OffsetThread&) = delete;
  OffsetThread& operator=(const OffsetThread&) = delete;

  void Start(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = std::move(job);
      pending_ = true;
    }
    wake_.notify_all();
  }

  void Join() {
    std::exception_ptr failure;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return !pending_; });
      failure = std::exchange(failure_, nullptr);
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return pending_ || stop_; });
      if (stop_) return;
      std::function<void()> job = std::move(job_);
      lock.unlock();
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      failure_ = failure;
      pending_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> job_;
  std::exception_ptr failure_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members above exist
};

// -d without the overflow of -INT32_MIN (an overhang distance that did not
// fit 32 bits).
int32_t Negated(int32_t d) { return d == INT32_MIN ? INT32_MAX : -d; }

}  // namespace

bool RunLineOffsetterThread(M2dLineOffsetter& offsetter, const Border& carried, Border& covered, Border& layer,
                            int32_t noSupportOffset, double* seconds) {
  const Clock::time_point start = Clock::now();
  const int64_t distance = std::llabs(int64_t{noSupportOffset});
  const bool ok = offsetter.Run(carried, layer, covered, static_cast<int>(std::min<int64_t>(distance, INT32_MAX)));
  if (seconds != nullptr) *seconds += SecondsSince(start);
  return ok;
}

MSupportPointGenerator::MSupportPointGenerator() = default;
MSupportPointGenerator::~MSupportPointGenerator() = default;

bool MSupportPointGenerator::OffsetRegion(const Border& in, Border& out, int32_t distance) {
  OffsetOptions options;
  options.RoundJoins = 1;
  options.ArcTolerance = 1000;
  return OffsetBorder(in, out, distance, &options);
}

bool MSupportPointGenerator::Generate(MSharedData& part) {
  statistics_ = MSupportPointGeneratorStatistics{};
  LayerStep = part.LayerStep();
  if (LayerStep <= 0 || NoSupportOffset <= 0 || PointInfluenceRegion <= 0 || BorderPointInfluenceRegion <= 0 ||
      LaserBeamDiameter <= 0 || part.LayerCount() == 0) {
    ResultCode = ResultBadParameter;
    MarkAllPoints(part);
    return false;
  }
  const int64_t smallerRadius =
      BorderPointInfluenceRegion >= PointInfluenceRegion ? PointInfluenceRegion : BorderPointInfluenceRegion;
  NoSupportOffset = static_cast<int32_t>(std::min<int64_t>(NoSupportOffset, 2 * smallerRadius));
  ContactWidthLimit = std::min(ContactWidthLimit, BorderPointInfluenceRegion);
  OverhangDistance = TruncateToInt32(static_cast<double>(LayerStep) / std::tan(SelfSupportAngle));

  int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  if (const MSliceFile* file = part.File()) {
    minX = file->MinX();
    maxX = file->MaxX();
    minY = file->MinY();
    maxY = file->MaxY();
  }
  const int spacing = static_cast<int>(std::min<int64_t>(LaserBeamDiameter, INT32_MAX));
  lineOffsetter_ = std::make_unique<M2dLineOffsetter>(spacing);
  filler_ = std::make_unique<MBubblePackingPointFiller>(PointInfluenceRegion, BorderPointInfluenceRegion,
                                                        ContactWidthLimit, NoSupportOffset, minX, maxX, minY, maxY);
  mapIndex_ = part.AddLayerMapCopy();
  bool ok = false;
  try {
    ok = ProcessLayers(part);
  } catch (...) {
    part.ReleaseLayerMapCopy(mapIndex_);
    filler_.reset();
    lineOffsetter_.reset();
    throw;
  }
  part.ReleaseLayerMapCopy(mapIndex_);
  filler_.reset();
  lineOffsetter_.reset();
  return ok;
}

void MSupportPointGenerator::MarkAllPoints(MSharedData& part) { part.MarkAllLayersReady(ReadyPoints); }

void MSupportPointGenerator::ReadLayer(MSharedData& part, uint64_t index) {
  const Clock::time_point start = Clock::now();
  part.GetLayerBorderFromMap(layer_, mapIndex_, index);
  statistics_.ReadSeconds += SecondsSince(start);
  ++statistics_.LayersRead;
}

void MSupportPointGenerator::AdvanceProgress() {
  ProgressValue += ProgressStep;
  if (Progress == nullptr || Progress->Slot == nullptr || Progress->Parent == nullptr) return;
  const double last = Progress->Percent.load();
  if ((ProgressValue - last) * Progress->Slot->Weight.load() >= 1.0) {
    Progress->Percent.store(ProgressValue);
    Progress->Slot->Value.store(ProgressValue);
    Progress->Parent->Update();
  }
}

void MSupportPointGenerator::FinishProgress() {
  ProgressValue = kProgressComplete;
  if (Progress != nullptr) Progress->Complete();
}

bool MSupportPointGenerator::ProcessLayers(MSharedData& part) {
  std::vector<MSharedDataLayer>& layers = part.Layers();
  const uint64_t n = layers.size();
  const uint64_t s = BottomSupported ? 1 : 0;
  ProgressStep = n > s ? RaiseInLastPlace(100.0 / static_cast<double>(n - s), 2) : 0.0;

  bool ok = true;
  uint64_t j = s;
  if (BottomSupported && n > 0) {
    if (!layers[0].WaitReady(ReadyIslands)) {
      ResultCode = ResultAborted;
      ok = false;
    } else {
      layers[0].MarkReady(ReadyPoints);
    }
  }
  if (ok && j < n) ReadLayer(part, j);
  // Leading empty layers need nothing; the walk stops before reading a
  // layer beyond the last.
  while (ok && j < n && layer_.ContourCount == 0) {
    layers[j].MarkReady(ReadyPoints);
    AdvanceProgress();
    ++j;
    if (j < n) ReadLayer(part, j);
  }
  if (ok && j < n) {
    if (HasOpenContour(layer_)) ResultCode = ResultOpenContour;
    ok = ResultCode == ResultOk && ProcessFurtherLayers(part, j);
  }
  // Every early return leaves the layers it did not reach marked, as the
  // abort does: the contact window and the lattice wait for these marks.
  if (ResultCode != ResultOk) {
    MarkAllPoints(part);
    ok = false;
  }
  FinishProgress();
  for (Border* b : {&layer_, &previousLayer_, &carried_, &covered_, &reach_, &filled_}) b->Clear();
  return ok && ResultCode == ResultOk;
}

// The first non-empty layer j (in layer_) and every layer above it.
bool MSupportPointGenerator::ProcessFurtherLayers(MSharedData& part, uint64_t j) {
  std::vector<MSharedDataLayer>& layers = part.Layers();
  const uint64_t n = layers.size();
  const int32_t grow = Negated(OverhangDistance);
  if (BottomSupported) {
    carried_.CopyFrom(layer_);
    layers[j].MarkReady(ReadyPoints);
  } else {
    covered_.Clear();
    const Clock::time_point start = Clock::now();
    filler_->Fill(layers[j], layer_, covered_, covered_, carried_, reach_);
    statistics_.FillSeconds += SecondsSince(start);
    ++statistics_.FilledLayers;
  }
  previousLayer_.CopyFrom(layer_);
  // The filler leaves the layer unmarked when it sees the abort flag; a part
  // of one non-empty layer would otherwise end without its mark.
  if (AbortRequested().load() != 0) {
    ResultCode = ResultAborted;
    return false;
  }

  // One offset thread serves every layer, so that its OpenMP team is made once.
  OffsetThread offsetThread;
  for (uint64_t k = j + 1; k < n; ++k) {
    ReadLayer(part, k);
    if (HasOpenContour(layer_)) {
      ResultCode = ResultOpenContour;
      return false;
    }
    if (ResultCode != ResultOk) return false;

    // The line offsetter's raster work overlaps the offset and booleans
    // below; both threads only read carried_ and layer_, the offset thread
    // alone writes covered_.
    double offsetterSeconds = 0;
    bool grownCovered = false;
    offsetThread.Start([&] {
      grownCovered =
          RunLineOffsetterThread(*lineOffsetter_, carried_, covered_, layer_, NoSupportOffset, &offsetterSeconds);
    });
    Clock::time_point start = Clock::now();
    // Every region grows from the part's layers, which lie within the
    // coordinate limit; the growths are where a part near it can pass it.
    bool inRange = OffsetRegion(carried_, reach_, grow);
    previousLayer_.Intersection(layer_, previousLayer_);
    reach_.Union(previousLayer_, reach_);
    previousLayer_.CopyFrom(layer_);
    statistics_.RegionSeconds += SecondsSince(start);
    start = Clock::now();
    offsetThread.Join();
    statistics_.JoinWaitSeconds += SecondsSince(start);
    statistics_.LineOffsetterSeconds += offsetterSeconds;
    // The line offsetter stops with nothing grown on an abort.
    if (AbortRequested().load() != 0) {
      ResultCode = ResultAborted;
      return false;
    }
    if (!inRange || !grownCovered) {
      ResultCode = ResultOutsideEnvelope;
      return false;
    }

    start = Clock::now();
    covered_.Union(reach_, covered_);
    statistics_.RegionSeconds += SecondsSince(start);

    // The filler waits for the islands mark itself; waiting here first only
    // tells the wait apart from the filling.
    start = Clock::now();
    const bool islands = layers[k].WaitReady(ReadyIslands);
    statistics_.IslandWaitSeconds += SecondsSince(start);
    start = Clock::now();
    filler_->Fill(layers[k], layer_, carried_, covered_, filled_, reach_);
    statistics_.FillSeconds += SecondsSince(start);
    if (islands) ++statistics_.FilledLayers;

    start = Clock::now();
    inRange = OffsetRegion(carried_, carried_, grow) && carried_.Union(filled_, carried_);
    carried_.Intersection(layer_, carried_);
    statistics_.RegionSeconds += SecondsSince(start);
    if (!inRange) {
      ResultCode = ResultOutsideEnvelope;
      return false;
    }

    if (AbortRequested().load() != 0) {
      ResultCode = ResultAborted;
      return false;
    }
    AdvanceProgress();
  }
  return true;
}

}  // namespace Vorpex
