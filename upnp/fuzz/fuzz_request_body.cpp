// A request body as a connection fills it: several receives of fuzzed
// sizes, from sources that hand out fuzzed pieces and may end early, fail
// or stall, with reads and seeks in between, under a budget that has room,
// is full or is small. After every step the body must hold exactly the
// bytes it received (read back from any point), at least that much storage
// and less than one block more, all of it counted by the budget, which
// passes its limit by no more than the always-granted bytes.
//
// The input is a script. Byte 0 picks the budget. Then each step is an
// operation byte followed by its arguments:
//   0, 1  receive: count (3 bytes), piece (2 bytes, 0 = what is asked),
//         how the source ends (1 byte: 0 never, 1 the end of the stream,
//         2 a failure, 3 a read of nothing), after how many bytes (3 bytes)
//   2     read: count (2 bytes)
//   3     seek: offset (3 bytes; may pass the end)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/fuzz/FuzzSupport.h"
#include "upnp/http/FRW_HttpRequestBody.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

// The largest a body grows here: three times the granted bytes, past the
// boundary by several blocks, is every case the class has.
constexpr uint64_t kMostBody = 3 * FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED;

// The bytes every source hands out, by their place in the whole sequence:
// a body read back must match them wherever its receives were split.
const uint8_t* Pattern() {
  static const std::string bytes = [] {
    std::string made(kMostBody, '\0');
    for (uint64_t i = 0; i < kMostBody; ++i) made[i] = static_cast<char>((i * 31 + i / 4093) % 251);
    return made;
  }();
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Bytes of the pattern from `first` on, in pieces of at most `piece` (0:
// what is asked), ending as the script says after `until` bytes.
class ScriptedSource : public quorbel_fuzz::PieceStream {
 public:
  ScriptedSource(uint64_t first, uint32_t piece, uint8_t ending, uint64_t until)
      : PieceStream(Pattern() + first,
                    ending != 0 && until < kMostBody - first ? until : kMostBody - first,
                    piece != 0 ? piece : UINT32_MAX),
        m_ending(ending) {}

  uint64_t GetGiven() {
    uint64_t given = 0;
    (void)Tell(given);  // never fails
    return given;
  }

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead) override {
    const TMV_Result result = PieceStream::Read(data, count, bytesRead);
    if (result != TMV_ERROR_END_OF_STREAM || m_ending <= 1) return result;
    // Past `until` the source fails or stalls, reading nothing.
    return m_ending == 2 ? TMV_ERROR_TIMEOUT : TMV_SUCCESS;
  }

 private:
  uint8_t m_ending;
};

class Script {
 public:
  Script(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool AtEnd() const { return m_at >= m_size; }
  uint64_t Take(int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | (m_at < m_size ? m_data[m_at++] : 0);
    return value;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

void CheckHolding(FRW_HttpRequestBody& body, const TMV_Reference<FRW_HttpRequestBodyBudget>& budget,
                  uint64_t others, uint64_t limit, uint64_t received) {
  uint64_t size = 0;
  Require(TMV_Succeeded(body.GetSize(size)));
  Require(size == received);
  Require(body.GetHeldBytes() >= size);
  Require(body.GetHeldBytes() < size + FRW_HTTP_REQUEST_BODY_BLOCK);
  if (budget.IsNull()) return;
  Require(budget->GetHeld() == others + body.GetHeldBytes());
  if (others <= limit) Require(budget->GetHeld() <= limit + FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED);
}

// Reads up to count bytes and checks them against the pattern at the read
// position, which advances by what was read.
void CheckRead(FRW_HttpRequestBody& body, uint32_t count, uint64_t received, uint64_t& position) {
  static uint8_t buffer[65536];
  uint32_t got = 0;
  const TMV_Result result = body.Read(buffer, count, &got);
  if (count == 0) {
    Require(result == TMV_SUCCESS && got == 0);
    return;
  }
  if (position == received) {
    Require(result == TMV_ERROR_END_OF_STREAM && got == 0);
    return;
  }
  Require(result == TMV_SUCCESS);
  const uint64_t expected = received - position < count ? received - position : count;
  Require(got == expected);
  Require(std::memcmp(buffer, Pattern() + position, got) == 0);
  position += got;
  uint64_t at = 0;
  Require(TMV_Succeeded(body.Tell(at)) && at == position);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Script script(data, size);
  const uint8_t mode = static_cast<uint8_t>(script.Take(1) % 4);
  TMV_Reference<FRW_HttpRequestBodyBudget> budget;
  uint64_t limit = FRW_HTTP_REQUEST_BODY_BUDGET;
  uint64_t others = 0;
  if (mode == 1) {
    budget = TMV_Reference<FRW_HttpRequestBodyBudget>(new FRW_HttpRequestBodyBudget(limit));
  } else if (mode == 2) {
    // Full: other connections hold it all, so only the granted bytes pass.
    limit = 100000;
    others = limit;
  } else if (mode == 3) {
    // Small: room for the granted bytes and a little more.
    limit = FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED + script.Take(2) * 8;
  }
  if (mode >= 2) {
    budget = TMV_Reference<FRW_HttpRequestBodyBudget>(new FRW_HttpRequestBodyBudget(limit));
    budget->Take(others);
  }
  {
    FRW_HttpRequestBody body(budget);
    uint64_t received = 0;  // the body's bytes, which are the pattern's first ones
    uint64_t position = 0;
    while (!script.AtEnd()) {
      const uint8_t operation = static_cast<uint8_t>(script.Take(1) % 4);
      if (operation <= 1) {
        uint64_t count = script.Take(3);
        const uint32_t piece = static_cast<uint32_t>(script.Take(2));
        const uint8_t ending = static_cast<uint8_t>(script.Take(1) % 4);
        const uint64_t until = script.Take(3);
        if (count > kMostBody - received) count = kMostBody - received;
        ScriptedSource source(received, piece, ending, until);
        const TMV_Result result = body.Receive(source, count);
        uint64_t now = 0;
        Require(TMV_Succeeded(body.GetSize(now)));
        // Whatever happened, the body took a prefix of what the source gave:
        // at most the bytes staged for a refused block are lost.
        Require(now >= received && now - received <= source.GetGiven());
        if (TMV_Succeeded(result)) {
          Require(now - received == count);
        } else {
          Require(result == TMV_ERROR_END_OF_STREAM || result == TMV_ERROR_TIMEOUT ||
                  result == TMV_ERROR_INTERNAL || result == TMV_ERROR_INVALID_PARAMETERS);
          if (result == TMV_ERROR_INVALID_PARAMETERS) Require(!budget.IsNull());
        }
        received = now;
        // The read position stays where it was.
        uint64_t at = 0;
        Require(TMV_Succeeded(body.Tell(at)) && at == position);
      } else if (operation == 2) {
        CheckRead(body, static_cast<uint32_t>(script.Take(2)), received, position);
      } else {
        const uint64_t offset = script.Take(3) % (received + 2);
        const TMV_Result result = body.Seek(offset);
        if (offset > received) {
          Require(result == TMV_ERROR_OUT_OF_RANGE);
        } else {
          Require(result == TMV_SUCCESS);
          position = offset;
        }
      }
      CheckHolding(body, budget, others, limit, received);
    }
    // Everything reads back from the start.
    Require(TMV_Succeeded(body.Seek(0)));
    position = 0;
    while (position < received) CheckRead(body, 65536, received, position);
    CheckRead(body, 1, received, position);
  }
  if (!budget.IsNull()) Require(budget->GetHeld() == others);
  return 0;
}
