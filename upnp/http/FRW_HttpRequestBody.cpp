#include "upnp/http/FRW_HttpRequestBody.h"

#include <cstring>

#include "runtime/system/TMV_System.h"

namespace {

// The most a block's first read takes before the block exists.
constexpr uint32_t kStagingBytes = 4096;
// A block of pages is mapped in whole pages of this size, the smallest a
// Linux system uses, and may grow into the rest of its last one.
constexpr uint32_t kPageBytes = 4096;

}  // namespace

// ---- FRW_HttpRequestBodyBudget ----

FRW_HttpRequestBodyBudget::FRW_HttpRequestBodyBudget(uint64_t limit) : m_limit(limit) {}

bool FRW_HttpRequestBodyBudget::TryTake(uint64_t bytes) {
  TMV_MutexLocker locker(m_lock);
  if (bytes > m_limit || m_held > m_limit - bytes) return false;
  m_held += bytes;
  return true;
}

void FRW_HttpRequestBodyBudget::Take(uint64_t bytes) {
  TMV_MutexLocker locker(m_lock);
  m_held += bytes;
}

void FRW_HttpRequestBodyBudget::Give(uint64_t bytes) {
  TMV_MutexLocker locker(m_lock);
  m_held = bytes > m_held ? 0 : m_held - bytes;
}

uint64_t FRW_HttpRequestBodyBudget::GetHeld() const {
  TMV_MutexLocker locker(m_lock);
  return m_held;
}

// ---- FRW_HttpRequestBody ----

FRW_HttpRequestBody::FRW_HttpRequestBody(const TMV_Reference<FRW_HttpRequestBodyBudget>& budget)
    : m_budget(budget) {}

FRW_HttpRequestBody::~FRW_HttpRequestBody() {
  for (uint32_t i = 0; i < m_blocks.GetItemCount(); ++i) {
    Block& block = m_blocks[i];
    if (i == 0) {
      delete[] block.data;
    } else {
      // These are the pages AllocatePages gave for this size.
      (void)TMV_System::FreePages(block.data, block.span);
    }
  }
  if (!m_budget.IsNull()) m_budget->Give(m_held);
}

uint32_t FRW_HttpRequestBody::Fit(uint64_t wanted, uint64_t most) const {
  // Every block before the next bytes is full, so they start at m_held; the
  // granted bytes end at their boundary, whatever holds them.
  if (m_held < FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED &&
      most > FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED - m_held) {
    most = FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED - m_held;
  }
  return static_cast<uint32_t>(wanted < most ? wanted : most);
}

TMV_Result FRW_HttpRequestBody::Count(uint32_t bytes) {
  if (!m_budget.IsNull()) {
    // Fit kept granted storage within the granted bytes.
    if (m_held < FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED) {
      m_budget->Take(bytes);
    } else if (!m_budget->TryTake(bytes)) {
      return TMV_ERROR_INVALID_PARAMETERS;
    }
  }
  m_held += bytes;
  return TMV_SUCCESS;
}

void FRW_HttpRequestBody::Uncount(uint32_t bytes) {
  if (!m_budget.IsNull()) m_budget->Give(bytes);
  m_held -= bytes;
}

TMV_Result FRW_HttpRequestBody::AddBlock(uint32_t capacity) {
  const bool first = m_blocks.GetItemCount() == 0;
  TMV_Result result = Count(capacity);
  if (TMV_Failed(result)) return result;
  // Until the block exists its bytes go back, so that m_held stays the sum
  // of the blocks' capacities for the next receive.
  result = m_blocks.Reserve(uint64_t{m_blocks.GetItemCount()} + 1);
  if (TMV_Failed(result)) {
    Uncount(capacity);
    return result;
  }
  uint8_t* data = nullptr;
  uint32_t span = capacity;
  if (first) {
    data = new uint8_t[capacity];
  } else {
    span = static_cast<uint32_t>((uint64_t{capacity} + kPageBytes - 1) / kPageBytes * kPageBytes);
    void* pages = nullptr;
    result = TMV_System::AllocatePages(span, pages);
    if (TMV_Failed(result)) {
      Uncount(capacity);
      return result;
    }
    data = static_cast<uint8_t*>(pages);
  }
  // Reserved above, so the add cannot fail.
  (void)m_blocks.Add(Block{data, 0, capacity, span});
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::Receive(TMV_InputStream& source, uint64_t count) {
  uint64_t left = count;
  while (left > 0) {
    const uint32_t blocks = m_blocks.GetItemCount();
    if (blocks > 0) {
      // A full block whose pages go on takes the next bytes there: small
      // receives then share pages instead of mapping one each.
      Block& last = m_blocks[blocks - 1];
      if (last.size == last.capacity && last.capacity < last.span) {
        const uint32_t more = Fit(left, last.span - last.capacity);
        TMV_Result result = Count(more);
        if (TMV_Failed(result)) return result;
        last.capacity += more;
      }
    }
    // A new block is taken only once a byte for it has arrived: until then
    // its first bytes wait here, never more than the block will hold.
    uint8_t staging[kStagingBytes];
    uint8_t* into = staging;
    uint32_t room = kStagingBytes;
    const bool full = blocks == 0 || m_blocks[blocks - 1].size == m_blocks[blocks - 1].capacity;
    uint32_t capacity = 0;
    if (full) {
      capacity =
          Fit(left, blocks == 0 ? FRW_HTTP_REQUEST_BODY_FIRST_BLOCK : FRW_HTTP_REQUEST_BODY_BLOCK);
      if (room > capacity) room = capacity;
    } else {
      Block& last = m_blocks[blocks - 1];
      into = last.data + last.size;
      room = last.capacity - last.size;
    }
    if (room > left) room = static_cast<uint32_t>(left);
    uint32_t got = 0;
    TMV_Result result = source.Read(into, room, &got);
    if (TMV_Failed(result)) return result;
    if (got == 0 || got > room) return TMV_ERROR_INTERNAL;
    if (full) {
      result = AddBlock(capacity);
      if (TMV_Failed(result)) return result;
      std::memcpy(m_blocks[blocks].data, staging, got);
    }
    m_blocks[m_blocks.GetItemCount() - 1].size += got;
    m_size += got;
    left -= got;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::Read(void* data, uint32_t count, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (count == 0) return TMV_SUCCESS;
  if (m_position == m_size) return TMV_ERROR_END_OF_STREAM;
  uint8_t* out = static_cast<uint8_t*>(data);
  uint32_t copied = 0;
  while (copied < count && m_position < m_size) {
    const Block& block = m_blocks[m_readBlock];
    if (m_readOffset == block.size) {
      ++m_readBlock;
      m_readOffset = 0;
      continue;
    }
    uint32_t n = block.size - m_readOffset;
    if (n > count - copied) n = count - copied;
    std::memcpy(out + copied, block.data + m_readOffset, n);
    copied += n;
    m_readOffset += n;
    m_position += n;
  }
  if (bytesRead != nullptr) *bytesRead = copied;
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::Seek(uint64_t offset) {
  if (offset > m_size) return TMV_ERROR_OUT_OF_RANGE;
  m_position = offset;
  m_readBlock = 0;
  m_readOffset = 0;
  // Only the last block can be partly filled, so the walk ends in it at the
  // latest.
  while (offset > 0 && offset >= m_blocks[m_readBlock].size &&
         m_readBlock + 1 < m_blocks.GetItemCount()) {
    offset -= m_blocks[m_readBlock].size;
    ++m_readBlock;
  }
  m_readOffset = static_cast<uint32_t>(offset);
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::Tell(uint64_t& offset) {
  offset = m_position;
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::GetSize(uint64_t& size) {
  size = m_size;
  return TMV_SUCCESS;
}

TMV_Result FRW_HttpRequestBody::GetAvailable(uint64_t& available) {
  available = m_size - m_position;
  return TMV_SUCCESS;
}
