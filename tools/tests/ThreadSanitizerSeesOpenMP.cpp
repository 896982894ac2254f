// Two hand-overs between threads, for the tsan preset's proof that
// ThreadSanitizer sees what OpenMP orders (tools/tests/tsan_sees_openmp.sh
// judges the reports):
//
// - PlantedRace: a plain std::thread writes a value that the threads of an
//   OpenMP region then read, with nothing but a relaxed flag between them
//   (which orders nothing). The threads of OpenMP regions meet the engine's
//   own threads, so a preset that hid races through the OpenMP runtime would
//   pass such a fault. It must be reported.
// - JoinedWrites: every thread of an OpenMP region writes its own entry, and
//   the thread that started the region reads them all after the region's
//   join. The join orders them, but the runtime's barriers are not
//   instrumented: only its ThreadSanitizer tool tells ThreadSanitizer of the
//   join. It must not be reported; with the tool off it is. A join where the
//   starting thread had to sleep waits on a lock that ThreadSanitizer does
//   see, which hides that round's writes even without the tool; on a busy
//   machine that happens now and then, so the pattern runs several rounds.
//
// Exit status 3 when the region did not get the two threads that both
// hand-overs need; otherwise what ThreadSanitizer makes of 0.
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr int kTeam = 2;

int plantedValue = 0;
std::atomic<int> plantedWritten{0};

constexpr int kRounds = 16;
int joinedValues[kRounds][kTeam] = {};

// The sum the region's threads read, or -1 when the team was short.
long PlantedRace() {
  std::thread writer([] {
    plantedValue = 42;
    plantedWritten.store(1, std::memory_order_relaxed);
  });
  long sum = 0;
  int team = 0;
#pragma omp parallel num_threads(kTeam) reduction(+ : sum)
  {
    if (omp_get_thread_num() == 0) team = omp_get_num_threads();
    while (plantedWritten.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    sum += plantedValue;
  }
  writer.join();
  return team == kTeam ? sum : -1;
}

// The sum of the entries written inside the regions, or -1 when a team was
// short.
long JoinedWrites() {
  bool full = true;
  long sum = 0;
  for (int round = 0; round < kRounds; ++round) {
    int team = 0;
#pragma omp parallel num_threads(kTeam)
    {
      const int self = omp_get_thread_num();
      if (self == 0) team = omp_get_num_threads();
      joinedValues[round][self] = 10 * (self + 1);
    }
    full = full && team == kTeam;
    for (int value : joinedValues[round]) sum += value;
  }
  return full ? sum : -1;
}

}  // namespace

int main() {
  const long planted = PlantedRace();
  const long joined = JoinedWrites();
  if (planted < 0 || joined < 0) {
    std::fprintf(stderr, "an OpenMP region ran with fewer than %d threads\n", kTeam);
    return 3;
  }
  std::printf("planted %ld joined %ld\n", planted, joined);
  return 0;
}
