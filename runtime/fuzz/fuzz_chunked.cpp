// Feeds arbitrary bytes to the chunked decoder, as the sender of any chunked
// body can, read in pieces of varying size. A body that decodes whole must
// encode and decode back to the same bytes; nothing may crash, read out of
// bounds, loop or hold memory without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/http/TMV_HttpChunkedStreams.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_StringOutputStream.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Decodes everything, readSize bytes per Read; true when the body ended with
// its last chunk.
bool Decode(const void* coded, uint32_t size, uint32_t readSize, std::string& out) {
  TMV_InputStreamReference source(new TMV_MemoryStream(coded, size));
  TMV_BufferedInputStreamReference buffered(new TMV_BufferedInputStream(source));
  TMV_HttpChunkedInputStream decoder(buffered);
  std::string buffer(readSize, '\0');
  while (true) {
    uint32_t got = 0;
    TMV_Result result = decoder.Read(&buffer[0], readSize, &got);
    if (TMV_Failed(result)) {
      Check(got == 0);
      Check(decoder.HasEnded() == (result == TMV_ERROR_END_OF_STREAM));
      // A failure repeats; it never turns into more data.
      Check(decoder.Read(&buffer[0], readSize, &got) == result && got == 0);
      return decoder.HasEnded();
    }
    Check(got > 0 && got <= readSize);
    // The decoded body never outgrows the coded bytes.
    Check(out.size() + got <= size);
    out.append(buffer.data(), got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1000000) return 0;
  uint32_t readSize = data[0] % 64 + 1;
  uint32_t pieceSize = data[1] % 16 + 1;
  std::string decoded;
  if (!Decode(data + 2, static_cast<uint32_t>(size - 2), readSize, decoded)) return 0;

  TMV_String coded;
  {
    TMV_StringOutputStream out(coded);
    TMV_HttpChunkedOutputStream encoder(out);
    for (size_t at = 0; at < decoded.size(); at += pieceSize) {
      size_t n = decoded.size() - at < pieceSize ? decoded.size() - at : pieceSize;
      Check(encoder.WriteFully(decoded.data() + at, static_cast<uint32_t>(n)) == TMV_SUCCESS);
    }
    Check(encoder.Finish() == TMV_SUCCESS);
  }
  std::string again;
  Check(Decode(coded.GetChars(), coded.GetLength(), 4096, again));
  Check(again == decoded);
  return 0;
}
