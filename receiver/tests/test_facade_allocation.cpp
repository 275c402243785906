// dlna_create under memory exhaustion: operator new throws at the n-th
// allocation, for every n up to a whole creation. Each attempt must give a
// null handle (or a whole one) and leave no allocation behind.
//
// The replaced operator new of this file serves the whole test program; it
// counts and fails only on a thread that is sweeping.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/facade/dlna_renderer_internal.h"

namespace {

thread_local bool t_sweeping = false;
thread_local long t_allocations = 0;  // counted while sweeping
thread_local long t_live = 0;         // allocations not yet freed, while sweeping
thread_local long t_failAt = -1;      // the allocation that throws; -1: none

void* Allocate(size_t size) {
  if (t_sweeping) {
    if (t_allocations++ == t_failAt) throw std::bad_alloc();
    ++t_live;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void Free(void* block) {
  if (block == nullptr) return;
  if (t_sweeping) --t_live;
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* block) noexcept { Free(block); }
void operator delete[](void* block) noexcept { Free(block); }
void operator delete(void* block, size_t) noexcept { Free(block); }
void operator delete[](void* block, size_t) noexcept { Free(block); }
// The nothrow forms too, so that no block is freed by a form other than
// the one that made it.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Free(block); }

namespace {

TEST(FacadeAllocationSweep, every_failed_allocation_gives_no_handle_and_leaks_nothing) {
  // The runtime's singletons are made once, at the first creation.
  dlna_destroy(dlna_create("x", nullptr, 0, nullptr));

  const dlna_callbacks callbacks{};
  long whole = -1;
  for (long n = 0; n < 100000 && whole < 0; ++n) {
    t_allocations = 0;
    t_live = 0;
    t_failAt = n;
    t_sweeping = true;
    dlna_renderer* handle = dlna_create("Living room", nullptr, 49494, &callbacks);
    const long made = t_allocations;
    t_failAt = -1;
    if (handle != nullptr) {
      // A failure the device stack absorbs still leaves a whole handle.
      EXPECT_TRUE(handle->upnp != nullptr && handle->renderer != nullptr &&
                  handle->renderer_ref != nullptr && handle->delegate != nullptr)
          << "allocation " << n;
      dlna_destroy(handle);
      // Fewer allocations than n: the whole creation ran without a failure.
      if (made <= n) whole = made;
    }
    t_sweeping = false;
    ASSERT_EQ(0, t_live) << "allocation " << n << " left blocks behind";
  }
  EXPECT_GT(whole, 10) << "a creation makes more allocations than that";
  std::printf("a creation makes %ld allocations\n", whole);
}

}  // namespace
