#include "runtime/tests/support/HeapPeak.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORBEL_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORBEL_HEAP_HOOKS 1
#endif

#ifdef QUORBEL_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace quorbel_test {

uint64_t GlibcBlockBytes(size_t request) {
  const uint64_t chunk = (uint64_t{request} + 8 + 15) / 16 * 16;
  if (chunk < 32) return 32;
  if (chunk < 131072) return chunk;
  return (chunk + 8 + 4095) / 4096 * 4096;
}

#ifdef QUORBEL_HEAP_HOOKS

namespace {

// The blocks of the run still live, by address: an open-addressing table
// the hooks fill without allocating themselves. Touched only by the
// measuring thread.
struct Slot {
  const volatile void* block;  // null: never used; kFreed: used, then freed
  uint64_t bytes;
};
constexpr int kSlotBits = 17;
constexpr size_t kSlots = size_t{1} << kSlotBits;
char g_freedMark;
const volatile void* const kFreed = &g_freedMark;

Slot g_slots[kSlots];
size_t g_usedSlots = 0;  // slots ever used in this run, freed ones included
bool g_complete = true;
uint64_t g_live = 0;
uint64_t g_peak = 0;
thread_local bool t_measuring = false;

size_t FirstSlot(const volatile void* block) {
  const uint64_t address = reinterpret_cast<uintptr_t>(block);
  return static_cast<size_t>((address >> 4) * 0x9E3779B97F4A7C15ull >> (64 - kSlotBits));
}

void OnMalloc(const volatile void* block, size_t size) {
  if (!t_measuring || block == nullptr) return;
  // Half full at most, so that every probe ends soon on an unused slot.
  if (g_usedSlots >= kSlots / 2) {
    g_complete = false;
    return;
  }
  size_t i = FirstSlot(block);
  while (g_slots[i].block != nullptr && g_slots[i].block != kFreed) i = (i + 1) % kSlots;
  if (g_slots[i].block == nullptr) ++g_usedSlots;
  g_slots[i] = {block, GlibcBlockBytes(size)};
  g_live += g_slots[i].bytes;
  if (g_live > g_peak) g_peak = g_live;
}

void OnFree(const volatile void* block) {
  if (!t_measuring || block == nullptr) return;
  for (size_t i = FirstSlot(block); g_slots[i].block != nullptr; i = (i + 1) % kSlots) {
    if (g_slots[i].block == block) {
      g_live -= g_slots[i].bytes;
      g_slots[i].block = kFreed;
      return;
    }
  }
}

}  // namespace

bool CanMeasureHeap() { return true; }

HeapPeak MeasureHeapPeak(const std::function<void()>& code) {
  // Hooks cannot be removed once installed: installed once, they count only
  // while a thread measures.
  static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  HeapPeak peak;
  if (installed == 0) {
    peak.complete = false;
    return peak;
  }
  for (Slot& slot : g_slots) slot = {nullptr, 0};
  g_usedSlots = 0;
  g_complete = true;
  g_live = 0;
  g_peak = 0;
  t_measuring = true;
  code();
  t_measuring = false;
  peak.bytes = g_peak;
  peak.complete = g_complete;
  return peak;
}

#else

bool CanMeasureHeap() { return false; }

HeapPeak MeasureHeapPeak(const std::function<void()>&) {
  HeapPeak peak;
  peak.complete = false;
  return peak;
}

#endif

}  // namespace quorbel_test
