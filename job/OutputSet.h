#pragma once

// The outputs of one run as one set, so that no run leaves new outputs
// beside old ones. Each output is written into a private working file
// beside its target (platform/FileReplacement.h) and held; only when every
// output is written does the set go in place: every working file is flushed
// to disk first, then each is renamed over its target in the order added.
// A set that is abandoned (a failure, a cancel) replaces nothing and leaves
// no working file.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileReplacement.h"

namespace Vorpex {

class MOutputSet {
 public:
  MOutputSet() = default;
  MOutputSet(MOutputSet&&) noexcept = default;
  MOutputSet& operator=(MOutputSet&& other) noexcept;
  // Abandons what is still held.
  ~MOutputSet();

  // A new working file for the output at `path` (a wide path), held by the
  // set; null when it cannot be made (nothing is held then).
  Platform::MFileReplacement* Add(const std::wstring& path);
  // The output added last was not written: its working file goes, its
  // target stays as it was.
  void DropLast();

  // Puts the set in place. False when an output cannot be: nothing is
  // renamed when flushing a working file fails or a target has become a
  // folder; a rename that fails after others (the folder changed under the
  // run) leaves those before it in place. Either way the failed output's
  // target is kept, the targets of the outputs after it are removed (as
  // outputs after a failure are), `failedPath` names it, and the set is
  // empty afterwards.
  bool Commit(std::wstring& failedPath);
  // Removes every working file; no target changes.
  void Abandon();

  bool Empty() const { return outputs_.empty(); }
  size_t Size() const { return outputs_.size(); }

 private:
  struct Held {
    std::wstring Path;
    std::unique_ptr<Platform::MFileReplacement> File;
  };
  void Fail(size_t index, std::wstring& failedPath);

  std::vector<Held> outputs_;
};

}  // namespace Vorpex
