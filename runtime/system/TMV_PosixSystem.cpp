#include "runtime/system/TMV_PosixSystem.h"

#include <errno.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>

#include "runtime/system/TMV_System.h"

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;

TMV_Result ReadClock(clockid_t clock, TMV_TimeStamp& now) {
  struct timespec value;
  if (clock_gettime(clock, &value) != 0) {
    now = TMV_TimeStamp();
    return TMV_FAILURE;
  }
  now = TMV_TimeStamp::FromNanoseconds(static_cast<int64_t>(value.tv_sec) * kNanosecondsPerSecond +
                                       value.tv_nsec);
  return TMV_SUCCESS;
}

// The mutex and condition variable behind SleepUntil. Made on first use and
// never destroyed: a detached thread may still be sleeping in them while the
// process runs its exit handlers, and destroying a condition with a waiter is
// undefined.
struct ProcessCondition {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  TMV_Result init_result;

  ProcessCondition() {
    pthread_mutex_init(&mutex, nullptr);
    init_result = TMV_PosixSystem::InitMonotonicCondition(&condition);
  }
};

ProcessCondition& TheProcessCondition() {
  static ProcessCondition* instance = new ProcessCondition();
  return *instance;
}

}  // namespace

TMV_Result TMV_PosixSystem::MapError(int error) {
  switch (error) {
    case ETIMEDOUT:
      return TMV_ERROR_TIMEOUT;
    case ENOSYS:
      return TMV_ERROR_NOT_SUPPORTED;
    default:
      return TMV_ErrnoResult(error);
  }
}

TMV_Result TMV_PosixSystem::GetWallClock(TMV_TimeStamp& now) {
  return ReadClock(CLOCK_REALTIME, now);
}

TMV_Result TMV_PosixSystem::GetMonotonicClock(TMV_TimeStamp& now) {
  return ReadClock(CLOCK_MONOTONIC, now);
}

struct timespec TMV_PosixSystem::ToTimespec(TMV_TimeStamp time) {
  int64_t nanoseconds = time.ToNanoseconds();
  int64_t seconds = nanoseconds / kNanosecondsPerSecond;
  int64_t fraction = nanoseconds % kNanosecondsPerSecond;
  if (fraction < 0) {
    fraction += kNanosecondsPerSecond;
    seconds -= 1;
  }
  struct timespec value;
  value.tv_sec = static_cast<time_t>(seconds);
  value.tv_nsec = static_cast<long>(fraction);
  return value;
}

void TMV_PosixSystem::SleepUntilMonotonic(TMV_TimeStamp deadline) {
  struct timespec until = ToTimespec(deadline);
  // An absolute deadline lets a sleep resumed after a signal end at the same
  // moment however often it was interrupted. Any error other than EINTR can
  // only be an invalid time, which no wait could honour: the sleep ends.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

TMV_Result TMV_PosixSystem::InitMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  int error = pthread_condattr_init(&attributes);
  if (error != 0) return MapError(error);
  error = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  if (error == 0) error = pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
  return error == 0 ? TMV_SUCCESS : MapError(error);
}

TMV_Result TMV_PosixSystem::WaitCondition(pthread_cond_t* condition, pthread_mutex_t* mutex,
                                          const TMV_Deadline& deadline) {
  int error;
  if (deadline.IsNever()) {
    error = pthread_cond_wait(condition, mutex);
  } else {
    struct timespec until = ToTimespec(deadline.GetTime());
    error = pthread_cond_timedwait(condition, mutex, &until);
  }
  // POSIX forbids EINTR here, but some systems report it; it is a wake-up
  // like any other and the caller re-tests its predicate.
  if (error == 0 || error == EINTR) return TMV_SUCCESS;
  return MapError(error);
}

TMV_Result TMV_PosixSystem::WaitOnProcessCondition(const TMV_Deadline& deadline) {
  ProcessCondition& process = TheProcessCondition();
  if (TMV_Failed(process.init_result)) return TMV_FAILURE;
  TMV_Result result = TMV_SUCCESS;
  pthread_mutex_lock(&process.mutex);
  for (;;) {
    TMV_Result waited = WaitCondition(&process.condition, &process.mutex, deadline);
    if (waited == TMV_ERROR_TIMEOUT) break;
    if (TMV_Failed(waited)) {
      result = TMV_FAILURE;
      break;
    }
    // Nobody signals this condition, so a wake-up is spurious: the deadline
    // decides.
    if (deadline.HasPassed()) break;
  }
  pthread_mutex_unlock(&process.mutex);
  return result;
}

TMV_Result TMV_PosixSystem::GetRandomBytes(void* buffer, size_t count) {
  if (buffer == nullptr && count != 0) return TMV_ERROR_INVALID_PARAMETERS;
  unsigned char* next = static_cast<unsigned char*>(buffer);
  // getrandom may return fewer bytes than asked (over 256 bytes when a signal
  // arrives, or over 32 MiB at all), so read until the buffer is full.
  while (count > 0) {
    ssize_t got = getrandom(next, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return MapError(errno);
    }
    next += got;
    count -= static_cast<size_t>(got);
  }
  return TMV_SUCCESS;
}

int32_t TMV_PosixSystem::GetProcessId() { return static_cast<int32_t>(getpid()); }

TMV_Result TMV_PosixSystem::GetLocalTimeZoneOffset(int64_t seconds_since_epoch, int32_t& minutes) {
  minutes = 0;
  time_t when = static_cast<time_t>(seconds_since_epoch);
  struct tm local;
  errno = 0;
  if (localtime_r(&when, &local) == nullptr) return MapError(errno != 0 ? errno : EOVERFLOW);
  minutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixSystem::GetHostName(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return TMV_ERROR_INVALID_PARAMETERS;
  // POSIX leaves it open whether a cut name is terminated; the last byte
  // tells a name that filled the buffer from one that was cut.
  buffer[size - 1] = '\0';
  if (gethostname(buffer, size) != 0) return MapError(errno);
  if (buffer[size - 1] != '\0') return MapError(ENAMETOOLONG);
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixSystem::MapPages(size_t size, void*& pages) {
  pages = nullptr;
  if (size == 0) return TMV_ERROR_INVALID_PARAMETERS;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return MapError(errno);
  pages = mapped;
  return TMV_SUCCESS;
}

TMV_Result TMV_PosixSystem::UnmapPages(void* pages, size_t size) {
  if (pages == nullptr) return TMV_SUCCESS;
  return munmap(pages, size) == 0 ? TMV_SUCCESS : MapError(errno);
}
