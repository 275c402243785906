#include "runtime/system/TMV_System.h"

#include "runtime/system/TMV_PosixSystem.h"

namespace {

// Each thread draws from a generator of its own (xoshiro256**), so threads
// neither share nor reseed each other's state and no lock is needed.
struct RandomGenerator {
  uint64_t state[4];
  bool seeded;
};

thread_local RandomGenerator t_generator;  // zero-initialised: not seeded

uint64_t SplitMix64(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// SplitMix64 spreads any seed, 0 included, over the whole state, which must
// never be all zero.
void SeedFrom(RandomGenerator& generator, uint64_t seed) {
  for (uint64_t& word : generator.state) word = SplitMix64(seed);
  generator.seeded = true;
}

void SeedFromKernel(RandomGenerator& generator) {
  uint64_t seed;
  if (TMV_Succeeded(TMV_PosixSystem::GetRandomBytes(&seed, sizeof(seed)))) {
    SeedFrom(generator, seed);
    return;
  }
  // getrandom fails only on kernels older than 3.17 or under a seccomp
  // filter. Then the clock and the address of this thread's generator still
  // give every thread a sequence of its own, which is all the random delays
  // and ports need; GetRandomBytes reports the failure to those who need more.
  // Should the clock fail too, now stays 0 and the address alone varies the
  // seed.
  TMV_TimeStamp now;
  (void)TMV_PosixSystem::GetMonotonicClock(now);
  SeedFrom(generator, static_cast<uint64_t>(now.ToNanoseconds()) ^
                          static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&generator)));
}

uint64_t RotateLeft(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t NextRandom(RandomGenerator& generator) {
  uint64_t* s = generator.state;
  uint64_t result = RotateLeft(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = RotateLeft(s[3], 45);
  return result;
}

}  // namespace

TMV_Result TMV_System::GetCurrentTimeStamp(TMV_TimeStamp& now) {
  return TMV_PosixSystem::GetWallClock(now);
}

TMV_Result TMV_System::GetMonotonicTimeStamp(TMV_TimeStamp& now) {
  return TMV_PosixSystem::GetMonotonicClock(now);
}

TMV_Result TMV_System::Sleep(TMV_TimeStamp interval) {
  if (interval.ToNanoseconds() <= 0) return TMV_SUCCESS;
  TMV_PosixSystem::SleepUntilMonotonic(TMV_Deadline::After(interval).GetTime());
  return TMV_SUCCESS;
}

TMV_Result TMV_System::SleepUntil(TMV_TimeStamp interval) {
  return SleepUntil(TMV_Deadline::After(interval));
}

TMV_Result TMV_System::SleepUntil(const TMV_Deadline& deadline) {
  return TMV_PosixSystem::WaitOnProcessCondition(deadline);
}

TMV_Result TMV_System::SetRandomSeed(uint32_t seed) {
  SeedFrom(t_generator, seed);
  return TMV_SUCCESS;
}

int32_t TMV_System::GetRandomInteger() {
  if (!t_generator.seeded) SeedFromKernel(t_generator);
  // The high bits of xoshiro256** are its best; 31 of them give 0 to 2^31-1.
  return static_cast<int32_t>(NextRandom(t_generator) >> 33);
}

TMV_Result TMV_System::GetRandomBytes(void* buffer, size_t count) {
  return TMV_PosixSystem::GetRandomBytes(buffer, count);
}

TMV_Result TMV_System::GetProcessId(int32_t& id) {
  id = TMV_PosixSystem::GetProcessId();
  return TMV_SUCCESS;
}

TMV_Result TMV_System::GetHostName(TMV_String& name) {
  name.Clear();
  char buffer[TMV_PosixSystem::MAX_HOST_NAME_LENGTH + 1];
  TMV_Result result = TMV_PosixSystem::GetHostName(buffer, sizeof(buffer));
  if (TMV_Failed(result)) return result;
  return name.Assign(buffer);
}

TMV_Result TMV_System::GetLocalTimeZoneOffset(int64_t seconds_since_epoch, int32_t& minutes) {
  return TMV_PosixSystem::GetLocalTimeZoneOffset(seconds_since_epoch, minutes);
}

TMV_Result TMV_System::AllocatePages(size_t size, void*& pages) {
  return TMV_PosixSystem::MapPages(size, pages);
}

TMV_Result TMV_System::FreePages(void* pages, size_t size) {
  return TMV_PosixSystem::UnmapPages(pages, size);
}
