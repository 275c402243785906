#include "runtime/streams/TMV_InputStream.h"

#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/text/TMV_ByteOrder.h"

namespace {

// What Load reserves before any byte has come; see there.
constexpr uint64_t kLoadReserveAhead = 1048576;

}  // namespace

TMV_Result TMV_InputStream::Load(TMV_DataBuffer& buffer, uint32_t maxRead) {
  TMV_Result result = buffer.SetDataSize(0);
  if (result != TMV_SUCCESS) return result;
  if (maxRead > TMV_INPUT_STREAM_LOAD_MAX_SIZE) return TMV_ERROR_INVALID_PARAMETERS;

  // A stream that cannot tell its size (a socket) is read until it ends.
  uint64_t expected = maxRead;
  uint64_t size = 0;
  if (GetSize(size) == TMV_SUCCESS) {
    expected = (maxRead != 0 && maxRead < size) ? maxRead : size;
    if (expected > TMV_INPUT_STREAM_LOAD_MAX_SIZE) return TMV_ERROR_OUT_OF_RANGE;
  }
  // The size may be only what a peer announced (an HTTP content length), so
  // at most kLoadReserveAhead is taken before the bytes come; beyond it the
  // buffer grows with them.
  if (expected != 0) {
    const uint64_t ahead = expected < kLoadReserveAhead ? expected : kLoadReserveAhead;
    result = buffer.Reserve(static_cast<uint32_t>(ahead));
    if (result != TMV_SUCCESS) return result;
  }
  // A stream that reports a size of 0 yet delivers bytes is still held to
  // maxRead.
  uint64_t limit = expected != 0 ? expected : maxRead;
  // Growth doubles, but never past what the stream may still deliver.
  const uint64_t ceiling = limit != 0 ? limit : TMV_INPUT_STREAM_LOAD_MAX_SIZE;

  uint64_t total = 0;
  for (;;) {
    uint64_t available = 0;
    TMV_Result availableResult = GetAvailable(available);
    uint64_t chunk = (availableResult == TMV_SUCCESS && available != 0)
                         ? available
                         : TMV_INPUT_STREAM_LOAD_DEFAULT_CHUNK;
    if (limit != 0 && total + chunk > limit) chunk = limit - total;
    if (chunk == 0) {
      return availableResult == TMV_ERROR_END_OF_STREAM ? TMV_SUCCESS : availableResult;
    }
    if (total + chunk > TMV_INPUT_STREAM_LOAD_MAX_SIZE) {
      // Only trims spare capacity: an owned buffer holding data refuses a
      // size of 0, which keeps the bytes read so far for the caller.
      (void)buffer.SetBufferSize(0);
      return TMV_ERROR_OUT_OF_RANGE;
    }
    // Both below 1 GiB here, so the sum fits 32 bits.
    uint32_t want = static_cast<uint32_t>(chunk);
    const uint64_t needed = total + want;
    if (buffer.GetBufferSize() < needed) {
      uint64_t grown = uint64_t{buffer.GetBufferSize()} * 2;
      if (grown < needed) grown = needed;
      // needed never passes the ceiling: the chunk was cut to it above.
      if (grown > ceiling) grown = ceiling;
      // Exactly this size: Reserve would double again past the ceiling.
      result = buffer.SetBufferSize(static_cast<uint32_t>(grown));
      if (result != TMV_SUCCESS) return result;
    }
    uint32_t got = 0;
    result = Read(buffer.UseData() + total, want, &got);
    if (result == TMV_ERROR_END_OF_STREAM) return TMV_SUCCESS;
    if (result != TMV_SUCCESS) return result;
    // A read that succeeds with nothing would spin here for ever.
    if (got == 0 || got > want) return TMV_ERROR_INTERNAL;
    total += got;
    // Within the capacity reserved above, so it cannot fail.
    (void)buffer.SetDataSize(static_cast<uint32_t>(total));
    if (limit != 0 && total >= limit) return TMV_SUCCESS;
  }
}

TMV_Result TMV_InputStream::ReadFully(void* data, uint32_t count) {
  uint8_t* next = static_cast<uint8_t*>(data);
  while (count != 0) {
    uint32_t got = 0;
    TMV_Result result = Read(next, count, &got);
    if (result != TMV_SUCCESS) return result;
    if (got == 0 || got > count) return TMV_ERROR_INTERNAL;
    next += got;
    count -= got;
  }
  return TMV_SUCCESS;
}

TMV_Result TMV_InputStream::Skip(uint32_t count) {
  uint64_t offset = 0;
  TMV_Result result = Tell(offset);
  if (result != TMV_SUCCESS) return result;
  if (offset > UINT64_MAX - count) return TMV_ERROR_OUT_OF_RANGE;
  return Seek(offset + count);
}

TMV_Result TMV_InputStream::ReadUI64(uint64_t& value) {
  uint8_t bytes[8];
  TMV_Result result = ReadFully(bytes, sizeof(bytes));
  value = result == TMV_SUCCESS ? TMV_ReadBigEndian64(bytes) : 0;
  return result;
}

TMV_Result TMV_InputStream::ReadUI32(uint32_t& value) {
  uint8_t bytes[4];
  TMV_Result result = ReadFully(bytes, sizeof(bytes));
  value = result == TMV_SUCCESS ? TMV_ReadBigEndian32(bytes) : 0;
  return result;
}

TMV_Result TMV_InputStream::ReadUI24(uint32_t& value) {
  uint8_t bytes[3];
  TMV_Result result = ReadFully(bytes, sizeof(bytes));
  value = result == TMV_SUCCESS ? TMV_ReadBigEndian24(bytes) : 0;
  return result;
}

TMV_Result TMV_InputStream::ReadUI16(uint16_t& value) {
  uint8_t bytes[2];
  TMV_Result result = ReadFully(bytes, sizeof(bytes));
  value = result == TMV_SUCCESS ? TMV_ReadBigEndian16(bytes) : 0;
  return result;
}

TMV_Result TMV_InputStream::ReadUI08(uint8_t& value) {
  uint8_t byte = 0;
  TMV_Result result = ReadFully(&byte, 1);
  value = result == TMV_SUCCESS ? byte : 0;
  return result;
}
