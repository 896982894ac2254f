// The libFuzzer program of one target, named by VORPEX_FUZZ_TARGET.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

#ifndef VORPEX_FUZZ_TARGET
#error "VORPEX_FUZZ_TARGET names the target this program runs"
#endif

namespace {
const Vorpex::Fuzz::FuzzTarget* g_Target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Vorpex::Fuzz::StartFuzzing();
  g_Target = Vorpex::Fuzz::FindFuzzTarget(VORPEX_FUZZ_TARGET);
  if (g_Target == nullptr) {
    std::fprintf(stderr, "no fuzz target named %s\n", VORPEX_FUZZ_TARGET);
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return g_Target->Run(data, size); }
