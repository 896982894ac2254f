// The line offsetter cancelled at many moments over a family of layers: a
// toothed outline with round holes (lineoffset_bench's layer, scaled), the
// region its left half moved inward, grown through it at fine spacings and
// long distances, where a run lasts seconds to hours. A worker thread runs
// the offsetter; the abort flag is raised once the worker has spent each
// moment's processor time, and the processor time the worker spends from the flag to the run's
// return is measured on the worker's own clock (the machine's load does not
// stretch it). A case is marked that spends more than --bound seconds after
// the flag, stopped or finished (a run that finishes had its last look
// before the flag, and computed on); a run that ended before the moment is
// counted apart. Not a benchmark: run by hand.
//
//     OMP_WAIT_POLICY=passive build/bench/bench/lineoffset_cancel [--bound 0.05] [--quick]
//
// (passive: the worker's wait for its partner at the end of the two offsets
// would otherwise spin, and count, after a flag that comes in them.)
// Prints one line per case (radius mm, spacing, holes, distance in units,
// moment in the worker's processor ms, rows, processor ms after the flag) and the counts; exit status
// 0 when no case is marked.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "geometry/Border.h"
#include "geometry/LineOffsetter.h"
#include "geometry/Offsetter.h"
#include "platform/Abort.h"

namespace {

using namespace Vorpex;

void AddCircle(Border& b, double cx, double cy, double radius, int n, bool clockwise, double wobble = 0,
               int teeth = 0) {
  BorderContour* c = b.AddContour();
  for (const auto& [x, y] : bench::Circle(cx, cy, radius, n, clockwise, wobble, teeth)) c->AppendPoint(x, y, nullptr);
  c->Orientation = clockwise ? 1 : 0;
}

// The outline of radius r with 1000 points, side x side holes (a row
// crosses up to side of them: as many wave intervals); the region the left
// half moved 15 spacings inward.
void MakeLayer(Border& allowed, Border& region, double r, int spacing, int side) {
  AddCircle(allowed, 0, 0, r, 1000, true, 0.05, 60);
  const double pitch = 1.2 * r / side;
  for (int gx = 0; gx < side; ++gx) {
    for (int gy = 0; gy < side; ++gy) {
      AddCircle(allowed, (gx - (side - 1) / 2.0) * pitch, (gy - (side - 1) / 2.0) * pitch, pitch * 0.2, 24, false);
    }
  }
  OffsetOptions o;
  o.RoundJoins = 1;
  Border shrunk, half;
  OffsetBorder(allowed, shrunk, 15 * spacing, &o);
  BorderContour* box = half.AddContour();
  const int32_t e = static_cast<int32_t>(r * 1.5);
  for (auto [x, y] : {std::pair{-e, -e}, {-e, e}, {0, e}, {0, -e}}) box->AppendPoint(x, y, nullptr);
  shrunk.Intersection(half, region);
}

// -1 once the thread has ended (its clock is gone).
double ThreadSeconds(clockid_t clock) {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Outcome {
  bool Grown = false;
  double ReturnedAt = 0;  // the worker's processor seconds at the return
  int32_t Rows = 0;
  bool Returned = false;
};

}  // namespace

int main(int argc, char** argv) {
  double bound = 0.05;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bound") == 0 && i + 1 < argc) bound = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--quick") == 0) quick = true;
  }
  // 100 mm: a million rows, as a large part's layer has at the finest spacing.
  const std::vector<double> radii =
      quick ? std::vector<double>{200000} : std::vector<double>{200000, 500000, 1000000};
  const std::vector<int> spacings = quick ? std::vector<int>{1} : std::vector<int>{1, 4};
  const std::vector<int> sides = quick ? std::vector<int>{20} : std::vector<int>{4, 20};
  const std::vector<int> distances = {50, 2000};  // in spacings
  // Processor ms of the worker after its start.
  const std::vector<int> moments = {5, 50, 200, 800, 2000};
  int cases = 0, marked = 0, finishedBefore = 0;
  std::printf("radius_mm\tspacing\tholes\tdistance\tmoment_ms\trows\tcpu_ms_after_flag\tmark\n");
  for (const double r : radii) {
    for (const int s : spacings) {
      for (const int side : sides) {
        Border allowed, region;
        MakeLayer(allowed, region, r, s, side);
        for (const int d : distances) {
          for (const int moment : moments) {
            M2dLineOffsetter offsetter(s);
            Border output;
            Outcome out;
            AbortRequested().store(0);
            std::atomic<bool> done{false};
            std::thread worker([&] {
              out.Grown = offsetter.Run(region, allowed, output, d * s);
              clockid_t own{};
              pthread_getcpuclockid(pthread_self(), &own);
              out.ReturnedAt = ThreadSeconds(own);
              out.Rows = offsetter.RowCount();
              done.store(true);
            });
            clockid_t clock{};
            pthread_getcpuclockid(worker.native_handle(), &clock);
            // The moment on the worker's clock, so the load does not move it.
            double at = ThreadSeconds(clock);
            while (at < moment * 1e-3 && !done.load()) {
              std::this_thread::sleep_for(std::chrono::microseconds(200));
              at = ThreadSeconds(clock);
            }
            // The worker's clock is read before the flag: a return in between
            // counts as after it, never less.
            const bool before = done.load();
            AbortRequested().store(1);
            worker.join();
            ++cases;
            const double after = before ? 0 : out.ReturnedAt - at;
            const char* mark = "";
            if (before) {
              mark = "ended before the flag";
              ++finishedBefore;
            } else if (after > bound) {
              // Stopped or finished (its last look before the flag), it
              // computed on without a look.
              mark = "late";
              ++marked;
            }
            std::printf("%.0f\t%d\t%d\t%d\t%d\t%d\t%.1f\t%s%s\n", r / 10000, s, side * side, d * s, moment, out.Rows,
                        after * 1000, out.Grown && !before ? "finished " : "", mark);
            std::fflush(stdout);
          }
        }
      }
    }
  }
  AbortRequested().store(0);
  std::printf("# cases %d, marked late %d (bound %.3f s), ended before the flag %d\n", cases, marked, bound,
              finishedBefore);
  return marked == 0 ? 0 : 1;
}
