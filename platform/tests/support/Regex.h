#pragma once

// <regex> for tests. g++ 12 with AddressSanitizer reports a state of
// std::regex's compiler as maybe used uninitialized, inside the library's
// own headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
