/*
 * An output stream that appends every write to a TMV_String it either owns or borrows. m_owned
 * decides whether the destructor deletes it, and Tell reports the length as the position because
 * writes only append.
 */
#include "runtime/streams/TMV_StringOutputStream.h"

TMV_StringOutputStream::TMV_StringOutputStream(uint32_t sizeHint)
    : m_string(new TMV_String()), m_owned(true) {
  // Only a hint: a string that cannot reserve it grows as it is written.
  (void)m_string->Reserve(sizeHint);
}

TMV_StringOutputStream::TMV_StringOutputStream(TMV_String& target)
    : m_string(&target), m_owned(false) {}

TMV_StringOutputStream::~TMV_StringOutputStream() {
  if (m_owned) delete m_string;
}

TMV_Result TMV_StringOutputStream::Write(const void* data, uint32_t count, uint32_t* bytesWritten) {
  // bytesWritten stays 0 when the append fails, so a caller never counts bytes that were not
  // stored.
  if (bytesWritten != nullptr) *bytesWritten = 0;
  TMV_Result result = m_string->Append(static_cast<const char*>(data), count);
  if (result != TMV_SUCCESS) return result;
  if (bytesWritten != nullptr) *bytesWritten = count;
  return TMV_SUCCESS;
}

TMV_Result TMV_StringOutputStream::Seek(uint64_t) { return TMV_ERROR_NOT_SUPPORTED; }

TMV_Result TMV_StringOutputStream::Tell(uint64_t& offset) {
  offset = m_string->GetLength();
  return TMV_SUCCESS;
}
