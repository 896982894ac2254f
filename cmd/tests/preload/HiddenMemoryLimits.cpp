// Preloaded into the generator by the rows of cmd_tests that find the
// smallest memory limit a run finishes under: the program reads no
// address-space or data-segment limit (getrlimit answers "unlimited") while
// the kernel enforces it, so its memory check lets every run go on and the
// limit alone decides whether the run finishes.

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

using Get = int (*)(__rlimit_resource_t, rlimit*);

int Hidden(const char* name, __rlimit_resource_t resource, rlimit* value) {
  const Get real = reinterpret_cast<Get>(::dlsym(RTLD_NEXT, name));
  const int result = real(resource, value);
  if (result == 0 && (resource == RLIMIT_AS || resource == RLIMIT_DATA)) {
    value->rlim_cur = value->rlim_max = RLIM_INFINITY;
  }
  return result;
}

}  // namespace

// Both names: a program built with 64-bit file offsets calls the second.
extern "C" int getrlimit(__rlimit_resource_t resource, rlimit* value) noexcept {
  return Hidden("getrlimit", resource, value);
}

extern "C" int getrlimit64(__rlimit_resource_t resource, rlimit64* value) noexcept {
  return Hidden("getrlimit64", resource, reinterpret_cast<rlimit*>(value));
}
