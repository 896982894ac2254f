#include "job/detail/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Vorpex::detail {

void RaiseThreadPriority(int steps) {
  // On Linux the nice value belongs to the thread, addressed by its id.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  // EPERM or EACCES without the privilege: the thread keeps its priority.
  (void)::setpriority(PRIO_PROCESS, thread, current - steps);
}

}  // namespace Vorpex::detail
