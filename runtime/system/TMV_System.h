// Process-level services: the clocks, sleeping, random numbers, the
// process id, the host name and memory pages of their own. Every operation
// is static and any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_String.h"

class TMV_System {
 public:
  // The wall clock: nanoseconds since 1970-01-01 00:00:00 UTC. For dates
  // only (the Date header, date texts): it jumps when the clock is set, so
  // never measure an interval or a time-out with it. On failure the time is
  // 0 and the result TMV_FAILURE.
  static TMV_Result GetCurrentTimeStamp(TMV_TimeStamp& now);

  // The monotonic clock: nanoseconds from an arbitrary origin, never set
  // back or forward. For every interval, deadline and time-out (see
  // TMV_Deadline). On failure the time is 0 and the result TMV_FAILURE.
  static TMV_Result GetMonotonicTimeStamp(TMV_TimeStamp& now);

  // Sleeps at least the interval on the monotonic clock; signals do not cut
  // it short. A zero or negative interval returns at once. Always 0.
  static TMV_Result Sleep(TMV_TimeStamp interval);

  // Waits on the process-level condition variable, which nobody signals,
  // until the monotonic deadline now + interval: 0 when it is reached,
  // TMV_FAILURE when the wait fails.
  static TMV_Result SleepUntil(TMV_TimeStamp interval);
  // The same up to a deadline; a deadline of never waits for ever.
  static TMV_Result SleepUntil(const TMV_Deadline& deadline);

  // Seeds the calling thread's generator, so that its following
  // GetRandomInteger calls repeat the same sequence for the same seed; other
  // threads' generators are unaffected. Always 0.
  static TMV_Result SetRandomSeed(uint32_t seed);

  // A random integer from 0 to 2,147,483,647 from the calling thread's
  // generator, which seeds itself from the kernel's random source on the
  // thread's first call. Not for secrets: use GetRandomBytes for those.
  static int32_t GetRandomInteger();

  // Fills the buffer with bytes straight from the kernel's random source (for
  // identifiers such as UUIDs and subscription ids). TMV_SUCCESS, or the
  // system's error; TMV_ERROR_INVALID_PARAMETERS for a null buffer with a
  // count. May block only very early in boot, until the kernel's pool is
  // ready.
  static TMV_Result GetRandomBytes(void* buffer, size_t count);

  // The process id; always 0.
  static TMV_Result GetProcessId(int32_t& id);

  // This machine's host name as the system has it set now (it may change
  // while the process runs). Emptied first; the system's error on failure.
  static TMV_Result GetHostName(TMV_String& name);

  // The local time zone's offset from UTC, in minutes east, in force at the
  // given wall-clock second.
  static TMV_Result GetLocalTimeZoneOffset(int64_t seconds_since_epoch, int32_t& minutes);

  // Memory straight from the system, outside the heap: size bytes (a
  // multiple of the page size is best; the rest of the last page is lost),
  // zero, and resident only once written. FreePages gives it back to the
  // system at once, where memory freed on the heap may stay with the process
  // in the allocator's arenas. For large buffers that come and go; each call
  // is a system call. pages is null on failure (TMV_ERROR_INVALID_PARAMETERS
  // for size 0, the system's error otherwise).
  static TMV_Result AllocatePages(size_t size, void*& pages);
  // Gives back what AllocatePages gave, with the same size; null does
  // nothing. The system's error for pages that were not so given.
  static TMV_Result FreePages(void* pages, size_t size);
};
