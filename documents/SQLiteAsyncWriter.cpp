// The asynchronous write path of SQLiteWriter: one pool task inserts a
// blob's row, one task per part transforms the part in parallel and inserts
// it once the row exists. Inserts are serialized by the writer's mutex.
#include <condition_variable>

#include "documents/SQLiteBlobStore.h"
#include "documents/ThreadPool.h"

namespace VyrSDK::FileIO::SQLite {

// Shared by the row task and the part tasks of one blob; lives as long as
// the last of them.
struct WriteTaskSettingsBlob {
  std::condition_variable Condition;
  bool RowReady = false;  // guarded by Mutex
  std::mutex Mutex;
  int64_t BlobId = 0;  // guarded by Mutex until RowReady
  std::string Name;
  uint64_t NumberOfParts = 0;
  SQLiteWriter::EOverwriteMode Mode = SQLiteWriter::kReplace;
};

void SQLiteWriter::AsyncWriteBlob(ThreadPool& pool, std::string name, BlobBytes data,
                                  EOverwriteMode /*mode*/, WriteTransform transform,
                                  std::function<void()> onDone) {
  try {
    const uint64_t partSize = m_Imp->PartSize;
    const uint64_t parts = NumberOfParts(data.size(), partSize);
    auto blob = std::make_shared<WriteTaskSettingsBlob>();
    blob->Name = std::move(name);
    blob->NumberOfParts = parts;
    // Every asynchronous blob replaces a stored one of its name.
    blob->Mode = kReplace;
    m_Imp->PendingWrites.push_back(pool.Enqueue([this, blob] {
      std::lock_guard<std::mutex> lock(blob->Mutex);
      try {
        blob->BlobId = InsertBlobRow(blob->Name, static_cast<int32_t>(blob->NumberOfParts), blob->Mode);
      } catch (...) {
        NoteFailure();
      }
      blob->RowReady = true;
      blob->Condition.notify_all();
    }));
    for (uint64_t i = 1; i < parts; ++i) {
      const auto begin = data.begin() + static_cast<std::ptrdiff_t>((i - 1) * partSize);
      RunAsyncWriteThread(pool, blob, i, BlobBytes(begin, begin + static_cast<std::ptrdiff_t>(partSize)),
                          transform, onDone);
    }
    // The last part takes the rest of the data without a copy.
    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>((parts - 1) * partSize));
    RunAsyncWriteThread(pool, blob, parts, std::move(data), std::move(transform), std::move(onDone));
  } catch (...) {
    NoteFailure();
  }
}

void SQLiteWriter::RunAsyncWriteThread(ThreadPool& pool,
                                       const std::shared_ptr<WriteTaskSettingsBlob>& blob,
                                       uint64_t partNumber, BlobBytes data,
                                       WriteTransform transform, std::function<void()> onDone) {
  if (!transform) transform = DefaultTransform();
  if (!onDone) onDone = [] {};
  auto part = [this, blob, partNumber, data = std::move(data),
               transform = std::move(transform)]() mutable {
    try {
      const auto origSize = static_cast<int32_t>(data.size());
      // Runs at once, in parallel with other parts and blobs.
      const bool compressed = transform(
          data, PartPlace{static_cast<uint32_t>(partNumber), static_cast<uint32_t>(blob->NumberOfParts)});
      int64_t blobId = 0;
      {
        std::unique_lock<std::mutex> lock(blob->Mutex);
        blob->Condition.wait(lock, [&blob] { return blob->RowReady; });
        blobId = blob->BlobId;
      }
      InsertPart(blobId, static_cast<int32_t>(partNumber), data.data(), origSize,
                 static_cast<int32_t>(data.size()), compressed, blob->Mode);
    } catch (...) {
      NoteFailure();
    }
    BlobBytes().swap(data);
  };
  m_Imp->PendingWrites.push_back(pool.Enqueue(std::move(part), std::move(onDone)));
}

void SQLiteWriter::WaitAll() {
  for (std::future<void>& pending : m_Imp->PendingWrites) {
    if (pending.valid()) pending.wait();
  }
  m_Imp->PendingWrites.clear();
}

}  // namespace VyrSDK::FileIO::SQLite
