// The libFuzzer program of one target, named by VORPEX_FUZZ_TARGET.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

#ifndef VORPEX_FUZZ_TARGET
#error "VORPEX_FUZZ_TARGET names the target this program runs"
#endif

#ifndef VORPEX_FUZZ_MAX_LEN
#error "VORPEX_FUZZ_MAX_LEN is the longest input the targets are given by default"
#endif

namespace {
const Vorpex::Fuzz::FuzzTarget* g_Target = nullptr;

// libFuzzer makes no input longer than its -max_len, which without the
// option is the longest seed but at least 4096 bytes: no binary STL of more
// than about 80 facets and no slice file of more than a few layers. A real
// part's files are larger, so every target may grow its inputs to
// VORPEX_FUZZ_MAX_LEN bytes unless the command line says otherwise.
// libFuzzer reads its options after this function, from the arguments it
// leaves.
void AddDefaultMaxLen(int* argc, char*** argv) {
  static const std::string option = "-max_len=" + std::to_string(VORPEX_FUZZ_MAX_LEN);
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  }
  static std::vector<char*> arguments;
  arguments.assign(*argv, *argv + *argc);
  arguments.push_back(const_cast<char*>(option.c_str()));
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  AddDefaultMaxLen(argc, argv);
  Vorpex::Fuzz::StartFuzzing();
  g_Target = Vorpex::Fuzz::FindFuzzTarget(VORPEX_FUZZ_TARGET);
  if (g_Target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", VORPEX_FUZZ_TARGET);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_Target->Run(data, size); }
