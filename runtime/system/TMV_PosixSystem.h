// The POSIX half of TMV_System, and the clock conversions the threads layer
// and the queues need to wait on a condition variable until a monotonic
// deadline. Only runtime platform files include this. Any thread may call
// any operation.
#pragma once

#include <pthread.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/system/TMV_Deadline.h"
#include "runtime/system/TMV_TimeStamp.h"

class TMV_PosixSystem {
 public:
  static TMV_Result GetWallClock(TMV_TimeStamp& now);
  static TMV_Result GetMonotonicClock(TMV_TimeStamp& now);

  // clock_nanosleep on the monotonic clock up to the deadline, resumed after
  // each signal.
  static void SleepUntilMonotonic(TMV_TimeStamp deadline);

  // Waits on the process-level condition variable until the deadline: 0
  // when it is reached, TMV_FAILURE when the wait fails.
  static TMV_Result WaitOnProcessCondition(const TMV_Deadline& deadline);

  // Reads count bytes from getrandom, resuming after short reads and
  // signals.
  static TMV_Result GetRandomBytes(void* buffer, size_t count);

  static int32_t GetProcessId();

  static TMV_Result GetLocalTimeZoneOffset(int64_t seconds_since_epoch, int32_t& minutes);

  // A private anonymous mapping, readable and writable, without swap
  // reserved for it; and its munmap.
  static TMV_Result MapPages(size_t size, void*& pages);
  static TMV_Result UnmapPages(void* pages, size_t size);

  // Room for any host name the system keeps (Linux: 64 characters).
  static constexpr size_t MAX_HOST_NAME_LENGTH = 255;
  // gethostname into the buffer, NUL-terminated; a name that does not fit is
  // the system's error, never a cut one.
  static TMV_Result GetHostName(char* buffer, size_t size);

  // A time stamp as a timespec: whole seconds rounded toward minus infinity
  // and nanoseconds from 0 to 999,999,999, as the timed waits require.
  static struct timespec ToTimespec(TMV_TimeStamp time);

  // Initialises a condition variable whose timed waits read the monotonic
  // clock. Every condition waited on with WaitCondition must come from here:
  // one on the default wall clock would read a monotonic deadline as a date
  // in 1970 and time out at once.
  static TMV_Result InitMonotonicCondition(pthread_cond_t* condition);

  // One wait on a condition from InitMonotonicCondition, with the mutex held
  // by the caller: pthread_cond_wait for a deadline of never, else a timed
  // wait. 0 after a wake-up, which may be spurious, so the caller re-tests
  // its predicate; TMV_ERROR_TIMEOUT once the deadline has passed; the
  // system's error otherwise.
  static TMV_Result WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                  const TMV_Deadline& deadline);

  // The one errno mapping of this file's calls.
  static TMV_Result MapError(int error);
};
