// vorpex_stage_peaks: where in a run its memory peaks, stage by stage, for
// the memory check's terms (job/MemoryEstimate.h): which stage's peak a
// shape's need follows, and what it holds there.
//
//   vorpex_stage_peaks team parameter_file output part [part...]
//
// Runs the job as VorpexCMD -mc:team would (each part its own input, one
// output), while a thread of its own reads the process's data segment
// (VmData of /proc/self/status, what ulimit -d limits) and the heap's
// blocks in use (mallinfo2) every quarter of a millisecond, each
// reading counted to the stages active at that moment (the run's own stage
// texts). Prints one line per set of active stages, in the order they
// first came:
//   seconds  VmData peak (KiB)  heap in use at its peak (KiB)  heap peak (KiB)  stages
// and last the run's peaks over all and the data segment at the start.
// A reading taken every quarter of a millisecond misses what lives
// shorter; the sampling thread's own stack (8 MiB) is in every figure.
// Exit status: 0 the run succeeded, 1 it failed, 2 wrong command line.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "geometry/EngineSwitches.h"
#include "job/HardwareThreads.h"
#include "job/RunProgress.h"
#include "job/VorpexJob.h"
#include "job/tests/support/JobTestSupport.h"
#include "parameters/ParameterFile.h"
#include "platform/TextConversion.h"

namespace {

using namespace Vorpex;

constexpr const wchar_t* kNames[] = {L"input", L"points", L"initiate", L"classify", L"reinforce", L"grid", L"output"};

struct StagePeak {
  std::string Stages;
  uint64_t DataKib = 0;
  uint64_t HeapAtDataKib = 0;
  uint64_t HeapKib = 0;
  double Seconds = 0;
};

class Stages final : public IProgressBar {
 public:
  void SetText(const std::wstring& text) override {
    std::string plain;
    // The stage names with their details cut off.
    bool inDetail = false;
    for (const wchar_t c : text) {
      if (c == L':') inDetail = true;
      if (c == L'\u00a6') {
        inDetail = false;
        plain += '+';
        continue;
      }
      if (!inDetail && c != L' ' && c < 128) plain += static_cast<char>(c);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = plain;
  }
  int32_t SetPercent(double percent) override { return static_cast<int32_t>(percent); }
  const wchar_t* StageName(uint8_t index) override { return index < 7 ? kNames[index] : L""; }
  std::string Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

 private:
  std::mutex mutex_;
  std::string current_ = "start";
};

uint64_t DataKib(int fd) {
  char buffer[4096];
  const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
  if (got <= 0) return 0;
  buffer[got] = '\0';
  const char* at = std::strstr(buffer, "VmData:");
  return at != nullptr ? std::strtoull(at + 7, nullptr, 10) : 0;
}

uint64_t HeapKib() {
  const struct mallinfo2 info = mallinfo2();
  return (info.uordblks + info.hblkhd) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vorpex_stage_peaks team parameter_file output part [part...]\n");
    return 2;
  }
  const int team = std::atoi(argv[1]);
  if (team < 1) {
    std::fprintf(stderr, "vorpex_stage_peaks: the team must be a whole number of at least 1\n");
    return 2;
  }
  SetEngineSwitchesForRun();
  EnableNestedParallelism();
  ScopedHardwareThreads threads(static_cast<uint32_t>(team));
  VorpexJob job(kSystemTechnologyMask);
  ParameterFileReport report;
  if (!LoadParameterFile(Platform::Utf8ToWString(argv[2]), job.Parameters, &report)) {
    std::fprintf(stderr, "vorpex_stage_peaks: %s: %s\n", argv[2], Platform::WStringToUtf8(report.Error).c_str());
    return 1;
  }
  for (int k = 4; k < argc; ++k) {
    const std::wstring part = Platform::Utf8ToWString(argv[k]);
    job.AddPart(part.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  job.AddOutput(Platform::Utf8ToWString(argv[3]), 0);
  Stages stages;
  job.ProgressBar = &stages;
  const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (status < 0) return 1;
  const uint64_t startKib = DataKib(status);
  std::vector<StagePeak> peaks;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread sampler([&] {
    auto last = start;
    while (!done.load()) {
      const std::string now = stages.Current();
      const uint64_t data = DataKib(status);
      const uint64_t heap = HeapKib();
      StagePeak* peak = nullptr;
      for (StagePeak& p : peaks) {
        if (p.Stages == now) peak = &p;
      }
      if (peak == nullptr) {
        peaks.push_back({now});
        peak = &peaks.back();
      }
      if (data > peak->DataKib) {
        peak->DataKib = data;
        peak->HeapAtDataKib = heap;
      }
      if (heap > peak->HeapKib) peak->HeapKib = heap;
      const auto at = std::chrono::steady_clock::now();
      peak->Seconds += std::chrono::duration<double>(at - last).count();
      last = at;
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  });
  VorpexLoggerStub log;
  const bool ok = job.Run(&log);
  done = true;
  sampler.join();
  close(status);
  StagePeak all{"all"};
  for (const StagePeak& p : peaks) {
    std::printf("%8.2f %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "  %s\n", p.Seconds, p.DataKib, p.HeapAtDataKib, p.HeapKib,
                p.Stages.c_str());
    if (p.DataKib > all.DataKib) {
      all.DataKib = p.DataKib;
      all.HeapAtDataKib = p.HeapAtDataKib;
    }
    all.HeapKib = std::max(all.HeapKib, p.HeapKib);
    all.Seconds += p.Seconds;
  }
  std::printf("%8.2f %9" PRIu64 " %9" PRIu64 " %9" PRIu64 "  all (start %" PRIu64 ")\n", all.Seconds, all.DataKib,
              all.HeapAtDataKib, all.HeapKib, startKib);
  return ok ? 0 : 1;
}
