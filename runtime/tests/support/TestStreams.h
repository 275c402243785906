// Scripted streams for tests: a source that delivers its bytes in pieces
// (at most N per read, never across a datagram boundary), can answer a read
// with nothing, and fails from its Nth read on; and a sink with the same
// faults. They let a test walk every split point and every failure point;
// EverySplit lists the ways of feeding one input to a parser. Last, data
// buffers to and from text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_OutputStream.h"

namespace quorbel_test {

class TestInputStream : public TMV_InputStream {
 public:
  // Each segment is delivered by reads that never cross into the next one,
  // as datagrams are; an empty segment is one read that succeeds with 0
  // bytes (an empty datagram).
  explicit TestInputStream(std::vector<std::string> segments) : m_segments(std::move(segments)) {}
  // One piece of bytes; an empty text is an empty stream.
  explicit TestInputStream(std::string bytes) {
    if (!bytes.empty()) m_segments.push_back(std::move(bytes));
  }

  // ---- Faults; set before use ----
  uint32_t maxPerRead = 0;  // at most this many bytes per read; 0: no limit
  int failFromRead = -1;    // read number n (from 0) and every later one fail
  TMV_Result failure = TMV_ERROR_TIMEOUT;
  bool seekable = true;          // false: Seek fails as on a socket
  bool sized = true;             // false: GetSize fails as on a socket
  int64_t reportSize = -1;       // GetSize's answer when >= 0 (a size a peer announced)
  int64_t reportAvailable = -1;  // GetAvailable's answer when >= 0, else what is left
  TMV_Result availableFailure = TMV_SUCCESS;  // when set, GetAvailable fails with it
  // What reads answer once every byte is out: the end, a failure, or
  // TMV_SUCCESS with nothing, as a source that stalls.
  TMV_Result atEnd = TMV_ERROR_END_OF_STREAM;

  // ---- What happened ----
  int reads = 0;                    // Read calls with a count above 0
  std::vector<uint32_t> requested;  // the count of each of them
  int seeks = 0;

  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (count == 0) return TMV_SUCCESS;
    requested.push_back(count);
    int number = reads++;
    if (failFromRead >= 0 && number >= failFromRead) return failure;
    if (m_segment == m_segments.size()) return atEnd;
    const std::string& segment = m_segments[m_segment];
    size_t n = segment.size() - m_inSegment;
    if (n > count) n = count;
    if (maxPerRead != 0 && n > maxPerRead) n = maxPerRead;
    if (n != 0) std::memcpy(data, segment.data() + m_inSegment, n);
    m_inSegment += n;
    m_position += n;
    if (m_inSegment == segment.size()) {
      ++m_segment;
      m_inSegment = 0;
    }
    if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(n);
    return TMV_SUCCESS;
  }

  TMV_Result Seek(uint64_t offset) override {
    ++seeks;
    if (!seekable) return TMV_ERROR_NOT_SUPPORTED;
    uint64_t start = 0;
    for (size_t i = 0; i < m_segments.size(); ++i) {
      if (offset < start + m_segments[i].size()) {
        m_segment = i;
        m_inSegment = offset - start;
        m_position = offset;
        return TMV_SUCCESS;
      }
      start += m_segments[i].size();
    }
    if (offset != start) return TMV_ERROR_OUT_OF_RANGE;
    m_segment = m_segments.size();
    m_inSegment = 0;
    m_position = offset;
    return TMV_SUCCESS;
  }

  TMV_Result Tell(uint64_t& offset) override {
    offset = m_position;
    return TMV_SUCCESS;
  }

  TMV_Result GetSize(uint64_t& size) override {
    size = 0;
    if (!sized) return TMV_ERROR_NOT_SUPPORTED;
    size = reportSize >= 0 ? static_cast<uint64_t>(reportSize) : Total();
    return TMV_SUCCESS;
  }

  TMV_Result GetAvailable(uint64_t& available) override {
    available = 0;
    if (availableFailure != TMV_SUCCESS) return availableFailure;
    available =
        reportAvailable >= 0 ? static_cast<uint64_t>(reportAvailable) : Total() - m_position;
    return TMV_SUCCESS;
  }

 private:
  uint64_t Total() const {
    uint64_t total = 0;
    for (const std::string& segment : m_segments) total += segment.size();
    return total;
  }

  std::vector<std::string> m_segments;
  size_t m_segment = 0;     // the segment the next read takes from
  size_t m_inSegment = 0;   // offset inside it
  uint64_t m_position = 0;  // bytes delivered since the last seek target
};

class TestOutputStream : public TMV_OutputStream {
 public:
  // ---- Faults; set before use ----
  uint32_t maxPerWrite = 0;  // at most this many bytes per write; 0: no limit
  int failFromWrite = -1;    // write number n (from 0) and every later one fail
  TMV_Result failure = TMV_ERROR_CONNECTION_RESET;
  int emptyWriteAt = -1;  // write number n succeeds with 0 bytes

  // ---- What happened ----
  std::string written;
  int writes = 0;
  int flushes = 0;

  TMV_Result Write(const void* data, uint32_t count, uint32_t* bytesWritten = nullptr) override {
    if (bytesWritten != nullptr) *bytesWritten = 0;
    int number = writes++;
    if (failFromWrite >= 0 && number >= failFromWrite) return failure;
    if (number == emptyWriteAt) return TMV_SUCCESS;
    uint32_t n = count;
    if (maxPerWrite != 0 && n > maxPerWrite) n = maxPerWrite;
    written.append(static_cast<const char*>(data), n);
    if (bytesWritten != nullptr) *bytesWritten = n;
    return TMV_SUCCESS;
  }

  TMV_Result Seek(uint64_t) override { return TMV_ERROR_NOT_SUPPORTED; }

  TMV_Result Tell(uint64_t& offset) override {
    offset = written.size();
    return TMV_SUCCESS;
  }

  TMV_Result Flush() override {
    ++flushes;
    return TMV_SUCCESS;
  }
};

// One way of delivering bytes to a parser: the pieces that no read crosses,
// and at most maxPerRead bytes a read (0: no limit).
struct Feed {
  std::vector<std::string> pieces;
  uint32_t maxPerRead = 0;

  // A new source that delivers the bytes this way; the caller owns it,
  // usually by handing it to a stream reference.
  TestInputStream* NewSource() const {
    auto* source = new TestInputStream(pieces);
    source->maxPerRead = maxPerRead;
    return source;
  }

  // For failure messages: "whole", "2 bytes a read" or "cut at 17".
  std::string Name() const {
    if (pieces.size() == 2) return "cut at " + std::to_string(pieces[0].size());
    if (maxPerRead != 0) return std::to_string(maxPerRead) + " bytes a read";
    return "whole";
  }
};

// A reach for EverySplit that cuts at every offset, however long the input.
constexpr size_t kEveryCut = SIZE_MAX;

// The same bytes fed in every way that matters to a parser: whole, in reads
// of one, two and three bytes, and as two pieces cut at every offset within
// reach of either end (0: no cuts). A long message's framing sits near its
// ends, so the default spares the cuts through the middle of a long body.
inline std::vector<Feed> EverySplit(const std::string& bytes, size_t reach = 300) {
  std::vector<std::string> whole;
  if (!bytes.empty()) whole.push_back(bytes);
  std::vector<Feed> feeds;
  for (uint32_t perRead : {0u, 1u, 2u, 3u}) feeds.push_back({whole, perRead});
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    if (cut > reach && bytes.size() - cut > reach) continue;
    feeds.push_back({{bytes.substr(0, cut), bytes.substr(cut)}, 0});
  }
  return feeds;
}

// The buffer's bytes as text, to compare; an empty buffer gives "".
inline std::string Bytes(const TMV_DataBuffer& buffer) {
  if (buffer.GetDataSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

// A buffer holding its own copy of the bytes, as a datagram to send.
inline TMV_DataBuffer Packet(const std::string& bytes) {
  return TMV_DataBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
}

}  // namespace quorbel_test
