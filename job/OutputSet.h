#pragma once

// The outputs of one run as one set, so that no run leaves new outputs
// beside old ones. Each output is written into a private working file
// beside its target (platform/FileReplacement.h) and held; only when every
// output is written does the set go in place: every working file is flushed
// to disk and given its target's mode and owner first (platform Settle),
// then each is renamed over its target in the order added,
// while the previous file of each target stays aside (a hard link
// ".<name>.XXXXXX~vxo" beside it, or the file itself moved there where the
// folder takes no links) until the whole set is in place. A set that is
// abandoned (a failure, a cancel) replaces nothing and leaves no working
// file.
//
// A target that is a character device or a pipe (platform IsStreamTarget:
// /dev/null, a FIFO) is never replaced: its output is written into a
// private file of the process's temporary folder and, once every other
// output is in place, into the target itself. Every such target is opened
// before the first rename: a pipe's reader is awaited, for as long as no
// cancel (AbortRequested()) comes, while nothing is in place or aside.
//
// Sets that put files in place in one folder go in place one after the
// other, never into each other: before its first rename a set takes the
// lock of the folder of each of its targets (platform/DestinationLock.h,
// once per folder, in the locks' own order, so that no two sets ever each
// hold a lock the other waits for), whoever runs it, and holds them until
// it is done, its previous files removed and its streams written. A set
// that finds a lock held waits, by the clock, for RunWait at most (a
// cancel, AbortRequested(), ends the wait as it ends the wait for a pipe's
// reader), and then fails on the first of its targets in that folder with
// nothing in place. A folder that cannot be locked at all (one the user may
// write but not read, a file system without flock) fails the set at once
// on that target, saying why: no wait would change it, and without the
// lock another set could go in place among its files. Runs of earlier
// versions locked a file beside each target instead, ".<name>~vxl": a set
// takes those locks too (platform MEarlierDestinationLock), each right
// after the lock of its folder, in the order those versions took them, and
// waits for them as for the folder's, so that a run of either version waits
// for the other; a lock file it cannot open is passed over. It removes each
// such file as it lets go of it, as their own holders did, and once in
// place, while it holds the folders' locks, every other such file of those
// folders that nobody holds, so that the ones a killed run left go with the
// next set that puts any file in their folder.
//
// A crash inside the renames can leave the outputs renamed so far new and
// the others old; the previous file of each output renamed then stays
// beside it as ".<name>.XXXXXX~vxo". The set holds each previous file it
// keeps aside locked (flock) until it is done with it, and the next set
// that puts the same target in place removes those that no running set
// holds. A file whose lock the set cannot take (a lock another program
// holds on it, or one of this program's that stays past SweepWait) is kept
// aside unlocked: a lock on a user's file never fails the set.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/DestinationLock.h"
#include "platform/FileReplacement.h"

namespace Vorpex {

// Why a set did not go in place.
struct MOutputSetFailure {
  // The output that could not go in place (its target is kept); empty when
  // a cancel (AbortRequested()) stopped the wait for a pipe's reader.
  std::wstring FailedPath;
  // The errno of the failure; 0 for a cancel.
  int Error = 0;
  // Why, in words, where the errno alone would not tell it (another set
  // kept the target's folder past RunWait: Error is EBUSY; the folder
  // cannot be locked: Error is the errno of that); empty otherwise.
  std::wstring Reason;
  // The set's other outputs whose previous files stay (PreviousFiles), in
  // the order added: the run's caller names them, so that none passes for
  // this run's.
  std::vector<std::wstring> KeptPaths;
};

// A look into a set going in place, for tests: every call comes on the
// thread that commits, which goes on after it. The program sets none.
class MOutputSetObserver {
 public:
  virtual ~MOutputSetObserver() = default;
  // The stream target at `path` has no reader: the set waits for one (or
  // a cancel).
  virtual void AwaitingReader(const std::wstring& /*path*/) {}
  // The present file at the output `path` is locked by this program (a
  // sweep of leftovers): the set waits for its own lock before it keeps the
  // file aside.
  virtual void AwaitingLock(const std::wstring& /*path*/) {}
  // Another set holds the lock of the folder of the output at `path` (the
  // first of the set's outputs there), or a run of an earlier version the
  // lock file of that output: the set waits for it (RunWait at most),
  // holding the locks it took before it.
  virtual void AwaitingRun(const std::wstring& /*path*/) {}
  // The set holds the lock of the folder of the output at `path` now (the
  // first of its outputs there), and the earlier versions' lock files of
  // its outputs there; the locks after them in their order are not taken
  // yet.
  virtual void Claimed(const std::wstring& /*path*/) {}
  // The output at `path` went in place; its previous file is still aside,
  // the outputs after it are not in place yet.
  virtual void Placed(const std::wstring& /*path*/) {}
};

class MOutputSet {
 public:
  MOutputSet() = default;
  MOutputSet(MOutputSet&&) noexcept = default;
  MOutputSet& operator=(MOutputSet&& other) noexcept;
  // Abandons what is still held.
  ~MOutputSet();

  // A new working file for the output at `path` (a wide path), held by the
  // set; null when it cannot be made (nothing is held then, and `error`,
  // when given, holds the errno).
  Platform::MFileReplacement* Add(const std::wstring& path, int* error = nullptr);
  // The output added last was not written: its working file goes, its
  // target stays as it was.
  void DropLast();
  // Takes over every output `other` holds, after those held here.
  void Append(MOutputSet&& other);
  // A stream target (platform IsStreamTarget) that a writer of its own
  // writes after the set went in place, through Platform::WriteIntoStream:
  // the run log in a pipe. Commit opens it with the set's own stream
  // targets, and hands it to that writer (Platform::HoldStreamOpen).
  void AddLaterStream(const std::wstring& path);

  // Puts the set in place. False when an output cannot be: nothing is
  // renamed when flushing a working file fails, a target has become a
  // folder or another user's file in a sticky folder, a stream target
  // cannot be opened, a target's folder cannot be locked, or another set
  // keeps a target's folder locked past RunWait (a
  // cancel in the wait for a pipe's reader or for a lock leaves FailedPath
  // empty); a rename or a write into a stream target that fails
  // after others puts the previous files of the outputs already in place
  // back. Either way no output of the set is new afterwards, every previous
  // file stays, `failure` says which output failed, why, and which others
  // keep their previous files, and the set is empty afterwards.
  bool Commit(MOutputSetFailure& failure);
  // Removes every working file; no target changes.
  void Abandon();

  // The outputs held whose targets hold a file now (a regular file, links
  // followed; never a stream target), in the order added: the previous
  // files that stay when the set is abandoned.
  std::vector<std::wstring> PreviousFiles() const;

  bool Empty() const { return outputs_.empty(); }
  size_t Size() const { return outputs_.size(); }

  // Tests only; not owned.
  MOutputSetObserver* Observer = nullptr;
  // How long a lock of this program's on a previous file (another set's
  // sweep) is waited for, by the clock; tests shorten it.
  std::chrono::milliseconds SweepWait = std::chrono::seconds(10);
  // How long another set that holds the lock of a target is waited for, by
  // the clock, all the set's locks together; tests shorten it.
  std::chrono::milliseconds RunWait = std::chrono::seconds(60);

 private:
  struct Held {
    std::wstring Path;
    std::unique_ptr<Platform::MFileReplacement> File;
    bool Stream = false;      // written into its target at the end
    std::string Previous;     // where the previous file stays aside while the set goes in place
    int AsideLock = -1;       // holds the previous file locked while it is aside
    int StreamFd = -1;        // a stream target opened, its reader come
    bool Placed = false;
    bool NotPutBack = false;  // placed, and the disk refused to take it back
  };
  int OpenStream(const std::wstring& path);
  bool OpenStreams(MOutputSetFailure& failure);
  // Takes the lock of the folder of every target the set replaces into
  // `locks`; false
  // when it fails (as Commit does) or a cancel ends the wait.
  bool Claim(std::vector<Platform::MDestinationLock>& locks,
             std::vector<Platform::MEarlierDestinationLock>& earlierLocks, MOutputSetFailure& failure);
  // 0, or the errno that kept the output from going in place.
  int Place(Held& output);
  // Takes a placed output back (its previous file over it, or the new file
  // away). A rename the disk refuses leaves the new file in place and the
  // previous one aside, as after a crash: the output is then marked, so
  // that it is never told as kept.
  void PutBack(Held& output);
  void Fail(size_t index, MOutputSetFailure& failure, int error);
  std::vector<std::wstring> PreviousFilesBut(size_t index) const;

  std::vector<Held> outputs_;
  std::vector<std::wstring> laterStreams_;
};

}  // namespace Vorpex
