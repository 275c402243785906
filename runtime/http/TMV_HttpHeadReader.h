// Line reading for message heads and chunked trailers, under the bounds that
// keep a peer from making a reader hold unbounded memory or read junk for
// ever. Shared by the message parsers and the chunked decoder; not part of
// what callers of the HTTP stack use.
// One thread at a time: a reader belongs to the parse that made it.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/text/TMV_String.h"

class TMV_BufferedInputStream;
class TMV_HttpHeaderList;

class TMV_HttpHeadReader {
 public:
  // Lines are read with at most maxLineChars - 1 characters. The reader
  // keeps a reference to the stream, which outlives it.
  explicit TMV_HttpHeadReader(TMV_BufferedInputStream& in,
                              uint32_t maxLineChars = TMV_HTTP_MAX_LINE_CHARS)
      : m_in(in), m_maxLineChars(maxLineChars) {}

  // Reads one line without its terminator (LF or CR LF; CRs right before
  // the end are dropped) and counts it against TMV_HTTP_MAX_HEAD_BYTES. A
  // line too long for the limit, or the head passing its byte bound, is
  // TMV_ERROR_INVALID_FORMAT; a CR before a character of the line is
  // TMV_ERROR_HTTP_INVALID_HEAD (never silently deleted: other readers take
  // it for a line break or a space); the end of the stream before any
  // character is TMV_ERROR_END_OF_STREAM; other stream failures are passed
  // on. The line
  // keeps NUL bytes as received, and is empty after a failure. Reusing one
  // string for every line reuses its storage.
  TMV_Result ReadLine(TMV_String& line);

  // Reads a header block through TMV_HttpHeaderBlockParser, read as given,
  // up to its empty line. A block cut off by the end of the stream is
  // TMV_ERROR_END_OF_STREAM.
  TMV_Result ReadHeaderBlock(TMV_HttpHeaderList& headers,
                             TMV_HttpHeadReading reading = TMV_HTTP_HEAD_TOLERANT);

  // Reads lines up to and including the next empty one and drops them, at
  // most TMV_HTTP_MAX_HEADER_LINES of them (TMV_ERROR_INVALID_FORMAT
  // beyond): the trailer of a chunked body.
  TMV_Result SkipBlock();

  uint32_t GetBytesRead() const { return m_bytes; }
  // Starts a new head: the byte bound counts from here.
  void ResetBytesRead() { m_bytes = 0; }

 private:
  TMV_BufferedInputStream& m_in;  // the caller's
  uint32_t m_maxLineChars;
  uint32_t m_bytes = 0;  // head bytes so far, two per line terminator, dropped CRs too
  // One line's room, made at the first read and reused for every line, so
  // that reading a head allocates once rather than once per line.
  std::unique_ptr<char[]> m_buffer;
};
