/*
 * Exercises the thread pool, the asynchronous blob writer and the budget that bounds blob memory,
 * using SQLite files in temporary folders. The writer gets each blob together with a pool, the
 * writes go on beside the test thread, and the outcome is then looked at through a reader or plain
 * SQL on the same file. Counters that callbacks touch are declared before the pool, so they
 * outlive its threads. They are read once the pool is gone or by polling, since a callback follows
 * its job and may still be due when WaitAll returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "documents/SQLiteBlobStore.h"
#include "documents/ThreadPool.h"
#include "documents/detail/SQLiteBlob.h"
#include "documents/tests/support/DocumentsTestSupport.h"
#include "documents/tests/support/SQLiteTestSupport.h"
#include "documents/tests/support/ZipTestSupport.h"

namespace VyrSDK::FileIO::SQLite {
namespace {

using VyrSAX::testing::QueryInt;
using VyrSAX::testing::TempDir;
using VyrSAX::testing::TestBytes;

TEST(AsyncThreadPool, OrderCallbacksExceptionsAndDrainOnDestruction) {
  std::atomic<int> ran{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::vector<int> order;
  std::future<void> failing;
  std::thread::id jobThread;
  std::thread::id callbackThread;
  {
    ThreadPool pool(0);  // one worker
    // An empty callback is refused at the call, before the job is queued: had the job run, the
    // count checked below would be 51 and not 50.
    EXPECT_THROW(pool.Enqueue([&ran] { ++ran; }, std::function<void()>()), std::invalid_argument);
    // The future lives outside the block, so its exception is fetched after the pool is gone. The
    // jobs queued behind it show that the one worker survives the throw.
    failing = pool.Enqueue([] { throw std::runtime_error("kept in the future"); });
    pool.Enqueue([&] { jobThread = std::this_thread::get_id(); },
                 [&] { callbackThread = std::this_thread::get_id(); });
    for (int i = 0; i < 50; ++i) {
      pool.Enqueue([&, i] {
        // The 20 ms hold up the only worker while the loop queues the rest, so the destructor
        // normally meets a queue with jobs still in it.
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        order.push_back(i);
        ++ran;
      });
    }
  }  // every queued job runs before the destructor returns
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);  // one worker: queue order
  EXPECT_EQ(jobThread, callbackThread);
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(AsyncWriter, ParallelBlobsComeBackWhole) {
  TempDir dir;
  const std::wstring path = dir.WideFile("async.db");
  auto connection = std::make_shared<SQLiteConnection>(path, 2);
  std::vector<BlobBytes> blobs;
  for (uint32_t i = 0; i < 24; ++i) {
    // Sizes grow from 0 bytes for i = 0 to 22931 (23 * 997) for the last, so an empty blob is
    // among the parallel ones.
    const std::string bytes = TestBytes(i * 997, i, i % 2 == 0);
    blobs.emplace_back(bytes.begin(), bytes.end());
  }
  std::atomic<int> done{0};
  {
    ThreadPool pool(4);
    SQLiteWriter writer(connection);
    writer.SetCompressionLevel(6);
    connection->BeginTransaction(0, 0);
    for (size_t i = 0; i < blobs.size(); ++i) {
      writer.AsyncWriteBlob(pool, "blob_" + std::to_string(i), blobs[i], SQLiteWriter::kInsert, {},
                            [&done] { ++done; });
    }
    // Rewritten while the first may still be in flight: the later one wins.
    writer.WaitAll();
    writer.AsyncWriteBlob(pool, "blob_0", BlobBytes(300, 'q'), SQLiteWriter::kInsert, {}, {});
    writer.WaitAll();
    EXPECT_FALSE(writer.HasWriteFailed());
    connection->CommitTransaction();
  }
  EXPECT_EQ(done.load(), 24);  // once per part, each blob here one part
  SQLiteReader reader(connection);
  EXPECT_EQ(reader.LoadBlob("blob_0", {}), BlobBytes(300, 'q'));
  for (size_t i = 1; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reader.LoadBlob("blob_" + std::to_string(i), {}), blobs[i]);
  }
  // Still 24 after 25 writes: the second blob_0 took the place of the first, in the parts table
  // too, though both were sent as kInsert.
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs"), 24);
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs_parts"), 24);
}

TEST(AsyncWriter, EmptyBlobIsOneEmptyPart) {
  TempDir dir;
  const std::wstring path = dir.WideFile("empty.db");
  auto connection = std::make_shared<SQLiteConnection>(path, 2);
  int transforms = 0;
  {
    // No WaitAll follows: leaving the block has to finish the write, or the queries after it would
    // find no row.
    ThreadPool pool(2);
    SQLiteWriter writer(connection);
    // The transform gets its one call even with no bytes to change, and its false does not keep
    // the empty part from being stored.
    writer.AsyncWriteBlob(pool, "empty", {}, SQLiteWriter::kInsert, [&transforms](BlobBytes&, const PartPlace&) {
      ++transforms;
      return false;
    }, {});
  }
  EXPECT_EQ(transforms, 1);
  EXPECT_EQ(QueryInt(path, "SELECT number_of_parts FROM blobs"), 1);
  EXPECT_EQ(QueryInt(path, "SELECT blob_part_size FROM blobs_parts"), 0);
  EXPECT_EQ(QueryInt(path, "SELECT orig_size FROM blobs_parts"), 0);
  EXPECT_EQ(QueryInt(path, "SELECT is_blob_compressed FROM blobs_parts"), 0);
  EXPECT_TRUE(SQLiteReader(connection).LoadBlob("empty", {}).empty());
}

TEST(AsyncWriter, FailedInsertsSetTheFlagAndNeverThrow) {
  TempDir dir;
  const std::wstring path = dir.WideFile("ro.db");
  { SQLiteConnection create(path, 2); }
  // Mode 0 on a file that a connection in mode 2 has already set up, so the inserts fail for want
  // of write access and not for want of tables.
  auto readOnly = std::make_shared<SQLiteConnection>(path, 0);
  std::atomic<int> done{0};
  ThreadPool pool(3);
  SQLiteWriter writer(readOnly);
  for (int i = 0; i < 5; ++i) {
    writer.AsyncWriteBlob(pool, 'b' + std::to_string(i), BlobBytes(1000, 'x'), SQLiteWriter::kReplace,
                          {}, [&done] { ++done; });
  }
  // A failing transform fails the write too.
  writer.AsyncWriteBlob(pool, "t", BlobBytes(10, 'x'), SQLiteWriter::kReplace,
                        [](BlobBytes&, const PartPlace&) -> bool { throw std::runtime_error("transform"); }, {});
  writer.WaitAll();
  EXPECT_TRUE(writer.HasWriteFailed());
  writer.ClearWriteFailed();
  EXPECT_FALSE(writer.HasWriteFailed());
  while (done.load() < 5) std::this_thread::yield();  // callbacks follow their jobs
  EXPECT_EQ(QueryInt(path, "SELECT COUNT(*) FROM blobs"), 0);
}

TEST(AsyncBlobMemoryBudget, WaitsUntilReleasedAndRefusesOverRelease) {
  VyrSAX::Database::BlobMemoryBudget budget;
  budget.WaitBelow(0);
  budget.Add(100);
  budget.WaitBelow(0);  // no limit
  budget.WaitBelow(101);
  // Giving back 101 of 100 held throws and takes nothing off, so the thread below still finds the
  // full 100.
  EXPECT_THROW(budget.Release(101), std::invalid_argument);
  EXPECT_EQ(budget.Held(), 100u);
  std::thread releaser([&budget] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    budget.Release(60);
  });
  // Blocks at 100 held until the thread gives back 60; the 40 left are below 50.
  budget.WaitBelow(50);
  EXPECT_EQ(budget.Held(), 40u);
  releaser.join();
}

}  // namespace
}  // namespace VyrSDK::FileIO::SQLite
