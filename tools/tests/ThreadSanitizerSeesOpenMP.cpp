// A race that the tsan preset must report: a plain std::thread writes a
// value that the threads of an OpenMP region then read, with nothing but a
// relaxed flag between them (which orders nothing). The threads of OpenMP
// regions meet the engine's own threads, so a preset that hides races
// through the OpenMP runtime would pass such a fault. The test passes when
// ThreadSanitizer names this file in its report.
#include <omp.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int handedOver = 0;
std::atomic<int> written{0};

}  // namespace

int main() {
  std::thread writer([] {
    handedOver = 42;
    written.store(1, std::memory_order_relaxed);
  });
  long sum = 0;
#pragma omp parallel num_threads(2) reduction(+ : sum)
  {
    while (written.load(std::memory_order_relaxed) == 0) std::this_thread::yield();
    sum += handedOver;
  }
  writer.join();
  std::printf("%ld\n", sum);
  return 0;
}
