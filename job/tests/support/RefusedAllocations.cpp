// The program's operator new, replaced (linked in with the first row that
// calls RefuseEveryAllocation): the C library's heap until that call, and
// then a refusal for every block, however small.

#include "job/tests/support/RefusedAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>


namespace Vorpex::testing {
namespace {

std::atomic<bool> refused{false};

}  // namespace

void RefuseEveryAllocation() { refused.store(true); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

void* Allocate(std::size_t size) {
  for (;;) {
    if (refused.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace
#endif
}  // namespace Vorpex::testing

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every form the program may use, so that each block is freed as it was had.
void* operator new(std::size_t size) { return Vorpex::testing::Allocate(size); }
void* operator new[](std::size_t size) { return Vorpex::testing::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Vorpex::testing::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif
