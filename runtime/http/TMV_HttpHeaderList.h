// Header lines of an HTTP message: one header, the ordered header block, the
// parser that builds a block from its lines, and the token-list tests that
// Connection and Transfer-Encoding need.
// Not guarded: a header list belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpConstants.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_BufferedInputStream;
class TMV_OutputStream;

// One header line: name and value. The name's characters are not checked.
class TMV_HttpHeader {
 public:
  TMV_HttpHeader(const char* name, const char* value) : m_name(name), m_value(value) {}
  virtual ~TMV_HttpHeader() = default;

  const TMV_String& GetName() const { return m_name; }
  const TMV_String& GetValue() const { return m_value; }
  TMV_Result SetName(const char* name) { return m_name.Assign(name); }
  TMV_Result SetValue(const char* value) { return m_value.Assign(value); }

  // Appends name, ": ", value and CR LF. TMV_ERROR_INVALID_PARAMETERS, with
  // nothing appended, when the name or value holds a CR or LF: such a text
  // would start a header of its own on the wire.
  TMV_Result AppendTo(TMV_String& text) const;
  // The same line written to the stream in one WriteFully.
  TMV_Result Emit(TMV_OutputStream& out) const;

 private:
  TMV_String m_name;
  TMV_String m_value;
};

// The header block of a message: owned headers in the order added or
// received. Duplicate names are kept. Every lookup by name ignores ASCII
// letter case and takes the first match in list order.
class TMV_HttpHeaderList {
 public:
  TMV_HttpHeaderList() = default;
  // Deep copies.
  TMV_HttpHeaderList(const TMV_HttpHeaderList& other);
  TMV_HttpHeaderList& operator=(const TMV_HttpHeaderList& other);
  virtual ~TMV_HttpHeaderList() { Clear(); }

  // The first header of the name; null when there is none or the name is
  // null.
  TMV_HttpHeader* GetHeader(const char* name) const;
  // Its value; null when there is no such header.
  const TMV_String* GetHeaderValue(const char* name) const;

  // When a header of the name exists, its value is overwritten only with
  // replace set and nothing is added; otherwise a header is appended.
  // TMV_ERROR_INVALID_PARAMETERS for a null name, else 0.
  TMV_Result SetHeader(const char* name, const char* value, bool replace = true);
  // Appends without looking for an existing header.
  TMV_Result AddHeader(const char* name, const char* value);
  // Removes every header of the name: TMV_ERROR_NO_SUCH_ITEM when there was
  // none or the name is null, else 0.
  TMV_Result RemoveHeader(const char* name);
  // Deletes every header.
  void Clear();

  int32_t GetHeaderCount() const { return m_headers.GetItemCount(); }
  const TMV_List<TMV_HttpHeader*>& GetHeaders() const { return m_headers; }

  // Whether any header of the name lists the token (see
  // TMV_HttpTokenListContains). Several headers of one name count as one
  // list.
  bool HasToken(const char* name, const char* token) const;

  // Appends every header line in list order; fails like
  // TMV_HttpHeader::AppendTo, leaving the text as it was.
  TMV_Result AppendTo(TMV_String& text) const;
  // The same lines written in one WriteFully.
  TMV_Result Emit(TMV_OutputStream& out) const;

  // Reads a header block up to and including its empty line and appends its
  // headers. The block is bounded (TMV_HTTP_MAX_HEADER_LINES lines,
  // TMV_HTTP_MAX_HEAD_BYTES bytes, lines below TMV_HTTP_MAX_LINE_CHARS
  // characters); past a bound the result is TMV_ERROR_INVALID_FORMAT. A
  // block cut off by the end of the stream is TMV_ERROR_END_OF_STREAM; other
  // stream failures are passed on. On failure the headers read before it
  // stay in the list; the caller drops the message.
  TMV_Result Parse(TMV_BufferedInputStream& in);

 private:
  TMV_List<TMV_HttpHeader*> m_headers;  // owned
};

// Builds a header block from its lines, one at a time, without reading
// anything itself: the I/O layer feeds it the lines it reads.
// - A line that begins with a space or tab continues the pending header: its
//   text after the leading blanks joins the value after one space. Without a
//   pending header such a line is ignored.
// - Any other line is split at its first ":"; a line without ":" or starting
//   with it is ignored. The name is everything before the colon, as
//   received; the value starts past the blanks after it.
// - A pending header is added when the next header starts or the block
//   ends, its value trimmed of spaces, tabs, CR and LF at both ends.
// - The empty line ends the block.
// Read strictly, the lines tolerance drops refuse the block instead: a line
// without ":" or starting with it, and a continuation with no header
// before it.
class TMV_HttpHeaderBlockParser {
 public:
  explicit TMV_HttpHeaderBlockParser(TMV_HttpHeaderList& headers,
                                     TMV_HttpHeadReading reading = TMV_HTTP_HEAD_TOLERANT)
      : m_headers(headers), m_reading(reading) {}

  // Takes one line without its terminator; done is set once the empty line
  // has ended the block. TMV_ERROR_INVALID_FORMAT for a NUL byte in the line
  // and for a line past TMV_HTTP_MAX_HEADER_LINES; read strictly,
  // TMV_ERROR_HTTP_INVALID_HEAD for a line tolerance would drop;
  // TMV_ERROR_INVALID_STATE after the block has ended.
  TMV_Result AddLine(const char* chars, uint32_t length, bool& done);

 private:
  void AddPending();
  // What a line tolerance drops comes to: nothing, or a refusal.
  TMV_Result Dropped() const;

  TMV_HttpHeaderList& m_headers;  // the caller's; outlives this parser
  const TMV_HttpHeadReading m_reading;
  TMV_String m_name;
  TMV_String m_value;
  bool m_pending = false;
  bool m_done = false;
  uint32_t m_lines = 0;
};

// Whether the comma-separated token list holds the token, compared ignoring
// ASCII letter case; blanks around each element are ignored. A null list or
// token holds nothing.
bool TMV_HttpTokenListContains(const char* list, const char* token);

// Whether the last element of the list is the token (ignoring case): the
// test for a chunked body, whose coding must be the last one applied.
bool TMV_HttpTokenListEndsWith(const char* list, const char* token);
