// The most heap a piece of code holds at once: for limits that must hold at
// every moment of a run, not only at its end. Counted through the malloc
// and free hooks of the sanitizer allocators (ASan, TSan), which see every
// allocation; a build without a sanitizer cannot measure.
// Threads: one measuring thread at a time; allocations on other threads are
// not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorbel_test {

// What glibc's heap takes for a request on 64-bit Linux, the limits' unit:
// the request and an 8-byte size field rounded up to 16, at least 32; a
// block from 128 KiB (the least mmap threshold) may come on pages of its
// own, with one more size field, rounded up to 4 KiB.
uint64_t GlibcBlockBytes(size_t request);

// Whether this build can measure (a sanitizer owns malloc).
bool CanMeasureHeap();

struct HeapPeak {
  // The most bytes, as GlibcBlockBytes counts them, that blocks allocated
  // on this thread while the code ran held at once. Blocks allocated before
  // and freed during the run are not subtracted, so it errs high.
  uint64_t bytes = 0;
  // False when the run allocated more blocks than the measure can follow:
  // no figure.
  bool complete = true;
};

// Runs the code and measures it; CanMeasureHeap must hold.
HeapPeak MeasureHeapPeak(const std::function<void()>& code);

}  // namespace quorbel_test
