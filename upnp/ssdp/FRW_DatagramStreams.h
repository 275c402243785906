// Byte streams over a UDP socket, so that the HTTP code can read and write
// datagrams: the input stream serves one received datagram at a time, the
// output stream collects bytes and sends them as one datagram.
//
// Threads: a datagram stream belongs to the one task that reads or writes
// it; the socket's Cancel may come from any thread.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/net/TMV_Socket.h"
#include "runtime/net/TMV_SocketAddress.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_Reference.h"

class FRW_InputDatagramStream : public TMV_InputStream {
 public:
  // The socket is not owned and outlives the stream. Datagrams are read up
  // to bufferSize bytes; the rest of a longer one is lost.
  FRW_InputDatagramStream(TMV_UdpSocket* socket, uint32_t bufferSize);
  ~FRW_InputDatagramStream() override = default;
  FRW_InputDatagramStream(const FRW_InputDatagramStream&) = delete;
  FRW_InputDatagramStream& operator=(const FRW_InputDatagramStream&) = delete;

  // Hands out the present datagram, in as many pieces as the reader asks
  // for; once it is all handed out, the next Read receives the next
  // datagram (waiting as the socket's read time-out says). No Read returns
  // bytes of two datagrams. Empty datagrams carry nothing to hand out and
  // are skipped. The addresses (GetInfo) are those of the datagram
  // received last. A receive's failure is returned with nothing read.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // A socket cannot seek or tell sizes: all TMV_FAILURE.
  TMV_Result Seek(uint64_t offset) override;
  TMV_Result Skip(uint32_t count) override;
  TMV_Result Tell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

  // The socket's local address and the sender of the last datagram. Always
  // 0.
  TMV_Result GetInfo(TMV_SocketInfo& info);
  // The bytes of the present datagram not handed out yet.
  uint32_t GetPendingBytes() const;

 private:
  TMV_UdpSocket* const m_socket;  // not owned; see the constructor
  TMV_SocketAddress m_localAddress;
  TMV_SocketAddress m_remoteAddress;  // the sender of the last datagram
  TMV_DataBuffer m_buffer;            // owned; data size 0 while no datagram is held
  uint64_t m_position = 0;            // next byte of the datagram held
};

typedef TMV_Reference<FRW_InputDatagramStream> FRW_InputDatagramStreamReference;

class FRW_OutputDatagramStream : public TMV_OutputStream {
 public:
  // The socket is not owned and outlives the stream. Flush sends to the
  // destination (copied) or, when it is null, to the socket's connected
  // peer.
  FRW_OutputDatagramStream(TMV_UdpSocket* socket, uint32_t bufferSize,
                           const TMV_SocketAddress* destination);
  ~FRW_OutputDatagramStream() override;
  FRW_OutputDatagramStream(const FRW_OutputDatagramStream&) = delete;
  FRW_OutputDatagramStream& operator=(const FRW_OutputDatagramStream&) = delete;

  // Appends the bytes, growing the buffer as needed. 0, or the growth's
  // failure with nothing appended.
  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override;
  // A datagram has no position: both TMV_FAILURE.
  TMV_Result Seek(uint64_t offset) override;
  TMV_Result Tell(uint64_t& offset) override;
  // Sends the bytes collected as one datagram and empties the buffer; with
  // nothing collected nothing is sent. A failed send is not reported: a
  // datagram may be lost anyway. Always 0.
  TMV_Result Flush() override;

 private:
  TMV_UdpSocket* const m_socket;           // not owned; see the constructor
  TMV_DataBuffer m_buffer;                 // owned
  TMV_SocketAddress* const m_destination;  // owned copy, or null for the connected peer
};
