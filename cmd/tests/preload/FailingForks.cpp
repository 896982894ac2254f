// Preloaded into the generator by the rows of cmd_tests whose program may
// start no process of its own, as a user at their limit of processes meets
// it: fork fails with EAGAIN. Threads still start, so the run itself goes
// on, which a real limit would not let it do.

#include <errno.h>
#include <sys/types.h>

extern "C" pid_t fork() {
  errno = EAGAIN;
  return -1;
}
