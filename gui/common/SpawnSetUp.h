#pragma once

#include <spawn.h>

namespace VorpexGUI {

// posix_spawn's attributes and file actions for a program the front end
// starts: stdin from /dev/null, no descriptor above 2 inherited, every signal
// at its default disposition and none blocked, plus `flags`
// (POSIX_SPAWN_SETPGROUP: a process group of its own; POSIX_SPAWN_SETSID: a
// session of its own). Released with the object.
class SpawnSetUp {
 public:
  explicit SpawnSetUp(short flags);
  ~SpawnSetUp();
  SpawnSetUp(const SpawnSetUp&) = delete;
  SpawnSetUp& operator=(const SpawnSetUp&) = delete;

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace VorpexGUI
