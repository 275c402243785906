/*
 * Adapts a UDP socket to the byte-stream interfaces. The input stream receives a datagram into its
 * buffer only when the buffer's data size is 0, then hands it out from m_position and cuts the
 * data size back to 0 once all of it is read, so the next Read receives again. The output stream
 * appends writes to its buffer, and Flush sends the buffer as one datagram, then empties it.
 * Positions and sizes have no meaning on a socket, so those calls fail.
 */
#include "upnp/ssdp/FRW_DatagramStreams.h"

#include <cstring>

// ---- FRW_InputDatagramStream ----

FRW_InputDatagramStream::FRW_InputDatagramStream(TMV_UdpSocket* socket, uint32_t bufferSize)
    : m_socket(socket), m_buffer(bufferSize) {}

// A count of 0 still receives a datagram when none is held, so it waits for the next datagram
// without taking bytes of it. Example: a 10-byte datagram read 4 bytes at a time gives 4, 4 and
// then 2, and the third read empties the buffer.
TMV_Result FRW_InputDatagramStream::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count != 0 && data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  if (m_socket == nullptr) return TMV_ERROR_INVALID_STATE;
  if (m_buffer.GetDataSize() == 0) {
    // An empty datagram would be a read of nothing, which the stream
    // contract takes for a broken stream: it is skipped instead.
    do {
      TMV_SocketAddress sender;
      const TMV_Result result = m_socket->Receive(m_buffer, &sender);
      if (TMV_Failed(result)) return result;
      TMV_SocketInfo info;
      // When GetInfo fails, the local address of the earlier datagram is kept.
      if (TMV_Succeeded(m_socket->GetInfo(info))) m_localAddress = info.localAddress;
      m_remoteAddress = sender;
    } while (m_buffer.GetDataSize() == 0);
    m_position = 0;
  }
  if (count == 0) return TMV_SUCCESS;

  const uint32_t size = m_buffer.GetDataSize();
  // Here m_position is always below size, because the buffer is emptied as soon as the two are
  // equal, so this subtraction cannot wrap.
  uint32_t taken = size - static_cast<uint32_t>(m_position);
  if (taken > count) taken = count;
  std::memcpy(data, m_buffer.GetData() + m_position, taken);
  m_position += taken;
  if (m_position == size) {
    // The next Read receives the next datagram. Cutting the data size
    // never fails.
    m_position = 0;
    (void)m_buffer.SetDataSize(0);
  }
  if (bytesRead != nullptr) *bytesRead = taken;
  return TMV_SUCCESS;
}

TMV_Result FRW_InputDatagramStream::Seek(uint64_t offset) {
  (void)offset;
  return TMV_FAILURE;
}

TMV_Result FRW_InputDatagramStream::Skip(uint32_t count) {
  (void)count;
  return TMV_FAILURE;
}

TMV_Result FRW_InputDatagramStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_FAILURE;
}

TMV_Result FRW_InputDatagramStream::GetSize(uint64_t& size) {
  size = 0;
  return TMV_FAILURE;
}

TMV_Result FRW_InputDatagramStream::GetAvailable(uint64_t& available) {
  available = 0;
  return TMV_FAILURE;
}

TMV_Result FRW_InputDatagramStream::GetInfo(TMV_SocketInfo& info) {
  info.localAddress = m_localAddress;
  info.remoteAddress = m_remoteAddress;
  return TMV_SUCCESS;
}

uint32_t FRW_InputDatagramStream::GetPendingBytes() const {
  // With no datagram held, both values are 0, so this gives 0.
  return m_buffer.GetDataSize() - static_cast<uint32_t>(m_position);
}

// ---- FRW_OutputDatagramStream ----

FRW_OutputDatagramStream::FRW_OutputDatagramStream(TMV_UdpSocket* socket, uint32_t bufferSize,
                                                   const TMV_SocketAddress* destination)
    : m_socket(socket),
      m_buffer(bufferSize),
      m_destination(destination != nullptr ? new TMV_SocketAddress(*destination) : nullptr) {}

FRW_OutputDatagramStream::~FRW_OutputDatagramStream() { delete m_destination; }

TMV_Result FRW_OutputDatagramStream::Write(const void* data, uint32_t count,
                                           uint32_t* bytesWritten) {
  if (bytesWritten != nullptr) *bytesWritten = 0;
  if (count == 0) return TMV_SUCCESS;
  if (data == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const uint32_t size = m_buffer.GetDataSize();
  // Refuses a sum that would wrap around, e.g. 10 bytes held and a count of UINT32_MAX - 5.
  if (count > UINT32_MAX - size) return TMV_ERROR_OUT_OF_RANGE;
  // Reserve runs only when the collected bytes would pass the capacity.
  if (size + count > m_buffer.GetBufferSize()) {
    const TMV_Result result = m_buffer.Reserve(size + count);
    if (TMV_Failed(result)) return result;
  }
  std::memcpy(m_buffer.UseData() + size, data, count);
  // Within the capacity just made sure of: cannot fail.
  (void)m_buffer.SetDataSize(size + count);
  if (bytesWritten != nullptr) *bytesWritten = count;
  return TMV_SUCCESS;
}

TMV_Result FRW_OutputDatagramStream::Seek(uint64_t offset) {
  (void)offset;
  return TMV_FAILURE;
}

TMV_Result FRW_OutputDatagramStream::Tell(uint64_t& offset) {
  offset = 0;
  return TMV_FAILURE;
}

TMV_Result FRW_OutputDatagramStream::Flush() {
  // A second flush has nothing to send: no empty datagram goes out.
  if (m_socket != nullptr && m_buffer.GetDataSize() != 0) {
    // A datagram may be lost on the way anyway; its sender never learns.
    (void)m_socket->Send(m_buffer, m_destination);
  }
  (void)m_buffer.SetDataSize(0);  // cutting never fails
  return TMV_SUCCESS;
}
