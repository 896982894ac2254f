/*
 * Keeps a fixed set of workers waiting on one condition variable, each taking a job and its
 * callback from the shared queue as one pair. Enqueue adds pairs under the mutex that also guards
 * the stop flag, and the destructor sets that flag, wakes the workers and joins them.
 */
#include "documents/ThreadPool.h"

#include <memory>
#include <stdexcept>

namespace VyrSDK::FileIO {

ThreadPool::ThreadPool(uint64_t threadCount) {
  const uint64_t count = threadCount == 0 ? 1 : threadCount;
  m_Workers.reserve(count);
  for (uint64_t i = 0; i < count; ++i) m_Workers.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Condition.notify_all();
  for (std::thread& worker : m_Workers) worker.join();
}

std::future<void> ThreadPool::Enqueue(std::function<void()> job) {
  return Enqueue(std::move(job), [] {});
}

std::future<void> ThreadPool::Enqueue(std::function<void()> job, std::function<void()> callback) {
  if (!callback) throw std::invalid_argument("bad callback");
  // Packaged tasks keep what a job or callback throws away from the worker.
  auto jobTask = std::make_shared<std::packaged_task<void()>>(std::move(job));
  // std::function needs a copyable target and a packaged task can only be moved, so shared
  // pointers hold them.
  auto callbackTask = std::make_shared<std::packaged_task<void()>>(std::move(callback));
  std::future<void> result = jobTask->get_future();
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.emplace_back([jobTask] { (*jobTask)(); }, [callbackTask] { (*callbackTask)(); });
  }
  m_Condition.notify_one();
  return result;
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::pair<std::function<void()>, std::function<void()>> task;
    {
      std::unique_lock<std::mutex> lock(m_Mutex);
      m_Condition.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
      // Stop alone does not end a worker: pairs still queued are run first.
      if (m_Stop && m_Queue.empty()) return;
      task = std::move(m_Queue.front());
      m_Queue.pop_front();
    }
    // Runs unlocked, so a job may itself call Enqueue.
    task.first();
    task.second();
  }
}

}  // namespace VyrSDK::FileIO
