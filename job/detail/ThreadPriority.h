#pragma once

// Scheduling priority of the point stage's threads.

namespace Vorpex::detail {

// Raises the calling thread's priority by `steps` (1: above normal, 2: the
// highest the point stage asks for), as far as the system allows it. On
// Linux that is a lower nice value of the thread, which an unprivileged
// process may not be granted; a refusal is no error and changes nothing.
void RaiseThreadPriority(int steps);

}  // namespace Vorpex::detail
