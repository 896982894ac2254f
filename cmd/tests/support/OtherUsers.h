#pragma once

// What the rows that run the program as another user need: the system's
// own tools, the files handed over, and a way there through /tmp.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace Vorpex::testing {

// Where the program `name` is found in /usr/bin, /bin, /usr/sbin or /sbin;
// empty when it is not.
std::string FindProgram(const std::string& name);

// Gives `path` and everything below it to `user` (its own group).
::testing::AssertionResult GiveAway(const std::filesystem::path& path, uid_t user);

// Why another user cannot reach /tmp's folders (a folder on the way that
// others cannot enter, named); empty when it can.
std::string WhyAnotherUserCannotReachTmp();

// Whether the program runs under a sanitizer, whose allocator stands where
// a preloaded library's would.
inline bool UnderASanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

}  // namespace Vorpex::testing
