// Stage 1 of the pipeline: every part's support points computed (islands,
// points and contact window on three threads) or loaded from its point
// cache file, and the point cache files written.

#include "job/PointStage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "job/HardwareThreads.h"
#include "job/ResultCodes.h"
#include "job/detail/FailurePlaces.h"
#include "job/detail/JobFiles.h"
#include "job/detail/PointCacheParameters.h"
#include "job/detail/ThreadPriority.h"
#include "mesh/WideFile.h"
#include "platform/Abort.h"
#include "platform/FileReplacement.h"
#include "points/ContactWindow.h"
#include "points/IslandClassifier.h"
#include "points/PointCache.h"
#include "points/SupportPointGenerator.h"

namespace Vorpex {

namespace {

constexpr uint32_t kEveryMark = ReadyIslands | ReadyPoints | ReadyFinal;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Thread A of a computed part.
bool ClassifyIslandsWorker(MSharedData& part, MProcessingInfo& info, int32_t halfBeam, double& seconds) {
  detail::RaiseThreadPriority(1);
  const auto start = std::chrono::steady_clock::now();
  try {
    const bool classified = MIslandClassifier::Classify(part, halfBeam, HardwareThreads());
    seconds = SecondsSince(start);
    if (classified) return true;
    // The classification stops early only on abort, which the worker reports.
    if (AbortRequested().load() == 0) info.SetCode(ResultUnknown);
  } catch (...) {
    part.MarkAllLayersReady(ReadyIslands);
    info.SetCodeOfException();
  }
  return false;
}

// Thread B of a computed part.
bool GenerateSupportPointsWorker(MInput& input, MProcessingInfo& info, QztProgressNode& node, size_t index) {
  detail::RaiseThreadPriority(2);
  MInputPart& part = input.Parts[index];
  MSupportPointGenerator generator;
  generator.PointInfluenceRegion = part.PointDistribution.PointInfluenceRegion;
  generator.BorderPointInfluenceRegion = part.PointDistribution.BorderPointInfluenceRegion;
  generator.NoSupportOffset = part.PointDistribution.NoSupportOffset;
  generator.SelfSupportAngle = part.PointDistribution.MinimumSelfSupportAngle * 3.141592653589793 / 180.0;
  generator.ContactWidthLimit = part.LargestContactWidth;
  generator.LaserBeamDiameter = input.Settings.Machine.LaserBeamDiameter;
  generator.BottomSupported = part.OnPlatform;

  MProgressNodeBase item;
  const double weight = input.ComputedTotalSize > 0
                            ? static_cast<double>(part.InputSize) / static_cast<double>(input.ComputedTotalSize)
                            : 1.0 / static_cast<double>(std::max<uint64_t>(1, info.ComputingParts));
  QztProgressNode::AttachChild(&node, &item, weight);
  generator.Progress = &item;
  const auto start = std::chrono::steady_clock::now();
  try {
    generator.Generate(*part.SharedData);
  } catch (...) {
    generator.FinishProgress();
    part.SharedData->MarkAllLayersReady(ReadyPoints);
    info.SetCodeOfException();
    return false;
  }
  generator.FinishProgress();
  part.PointFigures.PointsSeconds = SecondsSince(start);
  part.PointFigures.Generator = generator.Statistics();
  if (generator.ResultCode == ResultOutsideEnvelope) {
    // Only a part near the coordinate limit gets here: the regions grown
    // around its layers pass it.
    info.SetCode(ResultOutsideEnvelope, info.PartText, part.InputPath,
                 L"the regions that the point distribution grows around its layers would pass the coordinate limit "
                 L"of " +
                     detail::CoordinateLimitText());
  } else {
    info.SetCode(generator.ResultCode);
  }
  return generator.ResultCode == 0;
}

// The contact window of a computed part, on its point worker's thread.
bool ComputeContactWindowWorker(MInput& input, MProcessingInfo& info, size_t index) {
  MInputPart& part = input.Parts[index];
  MSharedData& data = *part.SharedData;
  if (data.LayerCount() == 0) return true;
  const MTopConnectionSettings& top = part.TopConnection;
  const auto start = std::chrono::steady_clock::now();
  try {
    MContactWindow window;
    const bool settled =
        window.Run(data, part.PointDistribution.XYOffset, input.Settings.Machine.LaserBeamDiameter,
                   detail::WindowLength(top.Penetration, data.LayerStep()), top.BorderPointContactWidth,
                   top.InteriorPointContactWidth, top.AnchorContactWidth);
    part.PointFigures.ContactWindowSeconds = SecondsSince(start);
    part.PointFigures.ContactWindow = window.Statistics();
    if (settled) return true;
    if (AbortRequested().load() == 0) info.SetCode(ResultUnknown);
  } catch (...) {
    data.MarkAllLayersReady(ReadyFinal);
    info.SetCodeOfException();
  }
  return false;
}

// The reused point file written as it is into a working file of the part's
// other point file, held in its PointCache. False, with nothing held (and
// the errno in PointCacheError), when either file fails.
bool CopyReusedPointCache(MInputPart& part) {
  std::FILE* source = OpenFile(part.ReusePointsPath, "rb");
  if (source == nullptr) return false;
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, source)) > 0) bytes.append(buffer, got);
  const bool read = std::ferror(source) == 0;
  std::fclose(source);
  Platform::MFileReplacement* file = read ? part.PointCache.Add(part.WritePointsPath, &part.PointCacheError) : nullptr;
  if (file == nullptr) return false;
  if (file->Write(bytes)) return true;
  part.PointCacheError = file->Error();
  part.PointCache.DropLast();
  return false;
}

// Writes the part's point cache into a working file of its point file, held
// in its PointCache until the run's outputs go in place. False, with
// nothing held (and the errno in PointCacheError), when any step fails.
bool WritePartPointCache(const MInput& input, MInputPart& part) {
  const MPointCacheParameters block = detail::PartCacheParameters(input, part, true);
  Platform::MFileReplacement* held = part.PointCache.Add(part.WritePointsPath, &part.PointCacheError);
  if (held == nullptr) return false;
  errno = 0;
  std::FILE* file = held->CloseDescriptor() ? std::fopen(held->WorkingPath().c_str(), "wb") : nullptr;
  // WritePointCache closes the file.
  if (file != nullptr && WritePointCache(*part.SharedData, block, file)) return true;
  part.PointCacheError = errno;
  part.PointCache.DropLast();
  return false;
}

class PointWorker {
 public:
  PointWorker(MInput& input, MProcessingInfo& info, QztProgressNode& node, std::atomic<uint64_t>& counter)
      : input_(input), info_(info), node_(node), counter_(counter) {}

  void Run();

 private:
  void ReusePart(MInputPart& part);
  void ComputePart(size_t index);

  MInput& input_;
  MProcessingInfo& info_;
  QztProgressNode& node_;
  std::atomic<uint64_t>& counter_;
};

void PointWorker::Run() {
  const uint64_t parts = input_.Parts.size();
  for (;;) {
    const uint64_t index = counter_.fetch_add(1);
    if (index >= parts || info_.CheckAbort()) return;
    MInputPart& part = input_.Parts[index];
    if (part.ComputePoints) {
      ComputePart(index);
    } else {
      ReusePart(part);
    }
    if (info_.CheckAbort()) {
      // Its own stages have ended; the other parts are marked once every
      // worker has stopped.
      part.SharedData->MarkAllLayersReady(kEveryMark);
      return;
    }
  }
}

void PointWorker::ReusePart(MInputPart& part) {
  MPointCacheParameters stored;
  // The reader marks every layer whatever it returns.
  if (!ReadPointCache(part.ReusePointsPath, *part.SharedData, stored)) {
    info_.SetCode(ResultInvalidPointFile, info_.PointFileText, part.ReusePointsPath);
    if (part.IsStl) detail::RemoveTemporaryFile(part.SliceFileName);
    return;
  }
  // The same file to reuse and to write is a cache that is up to date; a
  // file of its own to write gets the points that were reused.
  if (!part.HasWritePoints || part.WritePointsPath == part.ReusePointsPath) return;
  if (!CopyReusedPointCache(part)) part.PointCacheFailed = true;
}

void PointWorker::ComputePart(size_t index) {
  MInputPart& part = input_.Parts[index];
  MSharedData& data = *part.SharedData;
  bool classified = false;
  bool generated = false;
  bool settled = false;
  try {
    // Both threads are joined at the end of the block, also when this
    // thread throws.
    std::jthread islands([&] {
      classified = ClassifyIslandsWorker(data, info_, input_.Settings.HalfBeamDiameter, part.PointFigures.IslandsSeconds);
    });
    std::jthread points([&] { generated = GenerateSupportPointsWorker(input_, info_, node_, index); });
    settled = ComputeContactWindowWorker(input_, info_, index);
  } catch (...) {
    // A thread that could not start.
    info_.SetCodeOfException();
  }
  if (AbortRequested().load() != 0) {
    info_.SetCode(ResultAborted);
    data.MarkAllLayersReady(kEveryMark);
    return;
  }
  if (!(classified && generated && settled)) {
    // A part that failed writes no cache: its points are not the part's.
    data.MarkAllLayersReady(kEveryMark);
    return;
  }
  if (!part.HasWritePoints) return;
  // A point file that cannot be written does not stop the run: the
  // supports are still written, and the run reports the file at its end.
  if (!WritePartPointCache(input_, part)) part.PointCacheFailed = true;
}

void RunPointWorker(MInput& input, MProcessingInfo& info, QztProgressNode& node, std::atomic<uint64_t>& counter) {
  try {
    PointWorker(input, info, node, counter).Run();
  } catch (...) {
    info.SetCodeOfException();
  }
}

}  // namespace

bool CalculatePointsStage(MInput& input, MProcessingInfo& info, QztProgressNode& pointsNode) {
  info.BeginStage(StagePoints);
  const uint64_t workers = std::max<uint64_t>(1, std::min<uint64_t>(input.Parts.size(), HardwareThreads()));
  std::atomic<uint64_t> counter{0};
  std::vector<std::thread> threads;
  for (uint64_t k = 1; k < workers; ++k) {
    try {
      threads.emplace_back([&] { RunPointWorker(input, info, pointsNode, counter); });
    } catch (const std::system_error&) {
      break;  // the running workers take the parts left
    }
  }
  RunPointWorker(input, info, pointsNode, counter);
  for (std::thread& t : threads) t.join();

  if (info.CheckAbort() || !info.Ok()) {
    // No stage of any part waits for ever: parts that no worker took, or
    // whose worker stopped, get every mark now that no producer runs.
    for (MInputPart& part : input.Parts) part.SharedData->MarkAllLayersReady(kEveryMark);
  }
  info.EndStage(StagePoints);
  return info.Ok();
}

}  // namespace Vorpex
