#pragma once

// SIGINT and SIGTERM stop a running job: they raise the process-wide abort
// flag (platform/Abort.h), and the run ends with result code 18 without a
// half-written file. A second SIGINT ends the process at once (the default
// action). The handlers only store into lock-free atomics. SIGPIPE is
// ignored: a reader of standard error (or of a pipe the run writes into)
// that went away fails that write, never the run nor its exit status.
namespace Vorpex {

void InstallAbortSignals();

// True once SIGINT or SIGTERM has arrived. Job set-up clears the abort flag,
// so the program raises it again before the run when this is set.
bool AbortSignalReceived();

}  // namespace Vorpex
