// Copying the bytes of one stream into another: how HTTP bodies travel from
// an entity to a connection, and from a connection into memory. Any thread
// may call it for streams it alone uses.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"

// The copy's one heap buffer; a copy of fewer bytes takes only what it needs.
constexpr uint32_t TMV_STREAM_COPY_BUFFER_SIZE = 65536;

// Seeks from to offset when it is not 0, then copies size bytes, or with
// size 0 everything up to the end of from. With a size, an end of from
// before the last byte is TMV_ERROR_END_OF_STREAM, so a truncated body is
// never taken for a whole one; with size 0 the end is success. Any other
// failure of either stream is returned unchanged, and a read or write that
// makes no progress gives TMV_ERROR_INTERNAL. bytesWritten (may be null)
// counts what reached to, also when the copy fails.
TMV_Result TMV_StreamToStreamCopy(TMV_InputStream& from, TMV_OutputStream& to, uint64_t offset = 0,
                                  uint64_t size = 0, uint64_t* bytesWritten = nullptr);
