#pragma once

// Coverage-guided fuzz targets over every reader of files that come from
// outside the program: the mesh and slice formats, the project documents and
// their containers, the parameter file, the settings store, the run log,
// command files and the front end's settings profile. A target takes any
// bytes; it must return without crashing, hanging or taking more memory than
// its input justifies (under libFuzzer: -rss_limit_mb=2048, -timeout=10).
// A target that finds a broken invariant prints it and aborts, which both
// libFuzzer and the replay test report as a finding.
//
// Each target is built as its own libFuzzer program (fuzz preset) and
// replayed over its seeds and saved findings by the regular test suite.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vorpex::Fuzz {

// One input a target starts from, made by the project's own writers.
struct Seed {
  std::string Name;  // file name in the seed corpus
  std::string Bytes;
};

struct FuzzTarget {
  const char* Name;
  // Reads one input. 0, or -1 for an input the target does not take (one
  // meant for another target), which libFuzzer keeps out of its corpus.
  int (*Run)(const uint8_t* data, size_t size);
  // The seed inputs, written by the writers of the format the target reads.
  std::vector<Seed> (*Seeds)();
};

// Every target, in a fixed order.
const std::vector<FuzzTarget>& FuzzTargets();
// The target of that name; null when there is none.
const FuzzTarget* FindFuzzTarget(std::string_view name);

// Prepares the process once, before the first input: the engine switches as
// a job sets them, a private working folder for the inputs (mode 0700,
// removed at exit), and the settings store inside it so that no target reads
// or writes the user's settings. Idempotent.
void StartFuzzing();

}  // namespace Vorpex::Fuzz
