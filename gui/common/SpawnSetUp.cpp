/*
 * Fills the two posix_spawn structures and hands out pointers to them, so the object must live
 * until the posix_spawn call has returned.
 */
#include "gui/common/SpawnSetUp.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace VorpexGUI {

SpawnSetUp::SpawnSetUp(short flags) {
  posix_spawn_file_actions_init(&actions_);
  posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
  posix_spawnattr_init(&attributes_);
  posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  // Read only when `flags` holds POSIX_SPAWN_SETPGROUP; 0 makes the child's pid its group id.
  posix_spawnattr_setpgroup(&attributes_, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes_, &none);
  sigset_t all;
  sigfillset(&all);
  // An exec resets caught signals by itself but leaves ignored ones ignored, hence the full set.
  posix_spawnattr_setsigdefault(&attributes_, &all);
}

SpawnSetUp::~SpawnSetUp() {
  posix_spawnattr_destroy(&attributes_);
  posix_spawn_file_actions_destroy(&actions_);
}

}  // namespace VorpexGUI
