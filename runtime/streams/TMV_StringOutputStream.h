// An output stream that appends to a text: XML documents and response bodies
// are written into strings through it. One thread at a time.
#pragma once

#include <cstdint>

#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_String.h"

class TMV_StringOutputStream : public TMV_OutputStream {
 public:
  // Owns a new empty text with room reserved for sizeHint characters.
  explicit TMV_StringOutputStream(uint32_t sizeHint = 0);
  // Appends to the caller's text, which must outlive the stream; not owned.
  explicit TMV_StringOutputStream(TMV_String& target);
  ~TMV_StringOutputStream() override;

  TMV_StringOutputStream(const TMV_StringOutputStream&) = delete;
  TMV_StringOutputStream& operator=(const TMV_StringOutputStream&) = delete;

  const TMV_String& GetString() const { return *m_string; }

  // Appends the bytes as they are; TMV_ERROR_OUT_OF_RANGE past the longest
  // text, with nothing appended.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // Texts are only appended to: TMV_ERROR_NOT_SUPPORTED.
  TMV_Result Seek(uint64_t offset) override;
  // The text's present length.
  TMV_Result Tell(uint64_t& offset) override;

 private:
  TMV_String* m_string;  // owned when m_owned, else the caller's
  bool m_owned;
};
