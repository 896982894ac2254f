#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stored blobs made without the writers: gigabytes of zeros deflated into a
// few megabytes at once, level-7 records sealed as anyone holding the
// program can seal them, parts put straight into an SQLite store.
namespace VyrSAX::testing {

// One zlib stream of `size` zero bytes, `marker` written over them at
// `markerAt` (within one mebibyte piece): pieces of a mebibyte deflated on
// their own and ending in a full flush, so that they may follow one another
// and the piece of zeros is deflated once.
std::string ZerosStream(uint64_t size, uint64_t markerAt = UINT64_MAX, const std::string& marker = {});
// A compressed record (the stored form of a level-7 text before encryption)
// of `size` zeros, stating `statedLength`.
std::string ZerosRecord(uint64_t size, uint32_t statedLength);
// `record` sealed as a level-7 record bound to `boundTo` with the default
// built-in key.
std::string Seal(const std::string& record, const std::string& boundTo);

struct StoredPartRow {
  std::string data;
  bool compressed;
  int64_t originalSize;
};
// The parts of the stored blob `name` replaced by `parts`, numbered from 1,
// and its number of parts set to theirs.
void PutParts(const std::wstring& path, const std::string& name, const std::vector<StoredPartRow>& parts);

}  // namespace VyrSAX::testing
