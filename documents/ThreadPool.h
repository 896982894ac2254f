#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace VyrSDK::FileIO {

// A small pool of worker threads over one first-in first-out queue. Jobs
// start in the order they were queued; with several workers they may run at
// the same time and finish in any order. A job's callback runs after the job
// on the same worker. Exceptions of jobs and callbacks are kept in their
// futures and never reach the worker.
class ThreadPool {
 public:
  // max(threadCount, 1) workers.
  explicit ThreadPool(uint64_t threadCount);
  // Runs every job still queued, then joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::future<void> Enqueue(std::function<void()> job);
  // An empty callback raises std::invalid_argument("bad callback") and
  // queues nothing. The callback's own future is not kept.
  std::future<void> Enqueue(std::function<void()> job, std::function<void()> callback);

 private:
  void WorkerLoop();

  std::vector<std::thread> m_Workers;
  std::deque<std::pair<std::function<void()>, std::function<void()>>> m_Queue;
  std::mutex m_Mutex;
  std::condition_variable m_Condition;
  bool m_Stop = false;
};

}  // namespace VyrSDK::FileIO
