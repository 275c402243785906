#include "runtime/streams/TMV_StreamToStreamCopy.h"

#include <memory>

TMV_Result TMV_StreamToStreamCopy(TMV_InputStream& from, TMV_OutputStream& to, uint64_t offset,
                                  uint64_t size, uint64_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (offset != 0) {
    TMV_Result result = from.Seek(offset);
    if (result != TMV_SUCCESS) return result;
  }
  // A short body (most answers and notifications) needs no more room than
  // itself; a large buffer per message costs the allocator more than the copy.
  const uint32_t bufferSize = size != 0 && size < TMV_STREAM_COPY_BUFFER_SIZE
                                  ? static_cast<uint32_t>(size)
                                  : TMV_STREAM_COPY_BUFFER_SIZE;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
  uint64_t copied = 0;
  for (;;) {
    uint32_t want = bufferSize;
    if (size != 0 && size - copied < want) want = static_cast<uint32_t>(size - copied);
    uint32_t got = 0;
    TMV_Result result = from.Read(buffer.get(), want, &got);
    if (result == TMV_ERROR_END_OF_STREAM) return size == 0 ? TMV_SUCCESS : result;
    if (result != TMV_SUCCESS) return result;
    // A source that succeeds with nothing would keep the copy spinning.
    if (got == 0 || got > want) return TMV_ERROR_INTERNAL;

    const uint8_t* next = buffer.get();
    uint32_t left = got;
    while (left != 0) {
      uint32_t written = 0;
      result = to.Write(next, left, &written);
      if (result != TMV_SUCCESS) return result;
      if (written == 0 || written > left) return TMV_ERROR_INTERNAL;
      if (bytesWritten != nullptr) *bytesWritten += written;
      next += written;
      left -= written;
    }

    if (size != 0) {
      copied += got;
      if (copied >= size) return TMV_SUCCESS;
    }
  }
}
