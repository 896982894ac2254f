#pragma once

#include <atomic>
#include <cstdint>

namespace VorpexGUI {

// The batch cancel flag, one per process. The processing operator lowers it
// when a batch starts and raises it on Cancel (GUI thread); the batch worker
// reads it before and after every input and platform and ends the batch when
// it is raised.
std::atomic<uint8_t>& BatchCancelRequested();

}  // namespace VorpexGUI
