// A byte buffer: storage of some capacity (the buffer size) whose first bytes
// (the data size) are valid. The storage is either owned (allocated and freed
// by the buffer) or lent by the caller, who keeps it alive and who alone can
// make it larger. Memory streams and datagram streams keep their bytes in one.
// Not guarded: one buffer is used by one thread at a time.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"

class TMV_DataBuffer {
 public:
  // Owned, no storage, both sizes 0.
  TMV_DataBuffer() = default;
  // Owned storage of bufferSize bytes (none for 0), data size 0.
  explicit TMV_DataBuffer(uint32_t bufferSize);
  // With copy, an owned copy of the size bytes (no storage for 0). Without,
  // the caller's memory is used in place as lent storage holding size valid
  // bytes: the caller keeps it alive, and writes through UseData land in it.
  TMV_DataBuffer(const void* data, uint32_t size, bool copy);
  // An owned copy of the other's valid bytes, sized to them exactly.
  TMV_DataBuffer(const TMV_DataBuffer& other);
  virtual ~TMV_DataBuffer();

  // An owned copy of the other's whole storage, with its buffer size and
  // data size.
  TMV_DataBuffer& operator=(const TMV_DataBuffer& other);
  // Same data size and the same valid bytes.
  bool operator==(const TMV_DataBuffer& other) const;
  bool operator!=(const TMV_DataBuffer& other) const { return !(*this == other); }

  // Clears, then lends the caller's memory: not owned, data size 0.
  virtual TMV_Result SetBuffer(void* data, uint32_t size);
  // New owned storage of exactly size bytes keeping the valid bytes.
  // TMV_ERROR_NOT_SUPPORTED for lent storage, TMV_ERROR_INVALID_PARAMETERS
  // below the data size.
  virtual TMV_Result SetBufferSize(uint32_t size);
  virtual uint32_t GetBufferSize() const { return m_bufferSize; }
  // Makes the capacity at least size, growing to at least twice the present
  // capacity so that many small appends reallocate a logarithmic number of
  // times. Lent storage cannot grow: TMV_ERROR_NOT_SUPPORTED.
  virtual TMV_Result Reserve(uint32_t size);
  // Frees owned storage; no storage, both sizes 0. Whether storage is owned
  // stays as it was, so a cleared lent buffer cannot grow.
  virtual TMV_Result Clear();
  // Null when there is no storage.
  virtual const uint8_t* GetData() const { return m_data; }
  virtual uint8_t* UseData() { return m_data; }
  virtual uint32_t GetDataSize() const { return m_dataSize; }
  // Past the capacity owned storage grows to exactly size bytes and lent
  // storage fails with TMV_ERROR_NOT_SUPPORTED. Bytes between the old and the
  // new data size are not cleared.
  virtual TMV_Result SetDataSize(uint32_t size);
  // Copies size bytes from data (nothing copied for null data) and makes them
  // the valid bytes. Past the capacity owned storage grows to exactly size
  // bytes and lent storage fails with TMV_ERROR_INVALID_STATE. The data may
  // lie inside this buffer's storage.
  virtual TMV_Result SetData(const void* data, uint32_t size);

 private:
  // Owned storage of exactly size bytes (none for 0) holding the first keep
  // bytes of the present storage.
  void Reallocate(uint32_t size, uint32_t keep);
  void FreeStorage();

  bool m_owned = true;  // the storage was allocated here and is freed here
  uint8_t* m_data = nullptr;
  uint32_t m_bufferSize = 0;  // capacity of the storage
  uint32_t m_dataSize = 0;    // valid bytes at the start; never above m_bufferSize
};
