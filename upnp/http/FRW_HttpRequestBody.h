// Request bodies as the device's HTTP connections hold them before a
// handler reads them: in blocks taken only as bytes arrive, so a body costs
// about what was received, never what its head declared; past its first
// block in pages of their own, which go back to the system the moment the
// body goes (freed heap memory would stay with the process); and the budget
// all connections of one server share, so that many connections each
// holding a body just short of the limit cannot pin memory without bound.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_Reference.h"

// Body bytes all connections of one server may hold at once. SOAP and GENA
// bodies are a few KiB, so control points never meet it; eight bodies at
// the 2 MiB limit fill it.
constexpr uint64_t FRW_HTTP_REQUEST_BODY_BUDGET = 16 * 1048576;

// The bytes at the start of every body the budget grants whatever it
// holds: room for a SetAVTransportURI carrying the 64 KiB of metadata the
// renderer keeps, escaped inside its SOAP envelope (escaping lengthens
// DIDL-Lite by about a third). So one host filling the budget with large
// bodies cannot get another host's cast refused; only metadata made mostly
// of markup, which escapes to twice its length and more, can pass this and
// then waits on the budget like any large body. The bytes are counted all
// the same; 99 connections holding this much pass the budget by 12.4 MiB
// at most.
constexpr uint32_t FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED = 131072;

// The most parsing one request body may hold beyond the body itself: its
// tree and the parser's collectors (TMV_XmlParser::SetMaxBytes), whatever
// the document's shape. The largest body of this system, a SetAVTransportURI
// with the 64 KiB of metadata the renderer keeps, escaped as one text, takes
// about 200 KiB: the text twice (once collected, once in its node) and a
// few small elements. Without it an attribute-heavy body grew a tree about
// twelve times its size that the budget above never counted; with it, 99
// connections parsing at once hold at most 24.75 MiB beside their bodies,
// at every moment (a growing buffer's old and new storage count together).
constexpr uint64_t FRW_HTTP_REQUEST_BODY_PARSE_LIMIT = 262144;
// The most elements, attributes, namespace declarations and texts (blanks
// between elements included) one request body may parse into. A SOAP
// request has a few dozen; metadata comes as one escaped text. Bodies of
// many small nodes are so refused at about 100 KiB of tree instead of
// 256 KiB, which leaves less behind in glibc's per-thread arenas when
// many connections are refused at once.
constexpr uint32_t FRW_HTTP_REQUEST_BODY_PARSE_NODES = 1024;

// A body's first block comes from the heap and holds at most this much:
// SOAP and GENA bodies fit in it, at the heap's cost.
constexpr uint32_t FRW_HTTP_REQUEST_BODY_FIRST_BLOCK = 16384;
// Each further block is at most this many bytes of pages of its own. Every
// block is taken when bytes arrive that the blocks so far cannot hold, and
// is never larger than what the receive still has to bring: a declared
// length received at once is held in exactly that many bytes (its pages'
// last one may have room left, which the next receive fills first). The
// block that would reach past FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED ends
// there, so a body's granted blocks hold no more than that.
constexpr uint32_t FRW_HTTP_REQUEST_BODY_BLOCK = 65536;

// The bytes request bodies hold, counted for all connections of a server.
//
// Threads: any; each operation takes the lock. Shared through a thread-safe
// TMV_Reference by the listen task and every connection task it started.
class FRW_HttpRequestBodyBudget {
 public:
  explicit FRW_HttpRequestBodyBudget(uint64_t limit = FRW_HTTP_REQUEST_BODY_BUDGET);
  FRW_HttpRequestBodyBudget(const FRW_HttpRequestBodyBudget&) = delete;
  FRW_HttpRequestBodyBudget& operator=(const FRW_HttpRequestBodyBudget&) = delete;

  // Counts the bytes when the total stays within the limit: whether it did.
  bool TryTake(uint64_t bytes) TMV_EXCLUDES(m_lock);
  // Counts the bytes whatever the total: for the blocks of a body's first
  // FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED bytes, which keep control requests
  // served while large bodies fill the budget. The total then passes the
  // limit by at most that much per connection.
  void Take(uint64_t bytes) TMV_EXCLUDES(m_lock);
  // Counts the bytes no longer (never below 0).
  void Give(uint64_t bytes) TMV_EXCLUDES(m_lock);
  // The bytes counted now.
  uint64_t GetHeld() const TMV_EXCLUDES(m_lock);

 private:
  const uint64_t m_limit;
  mutable TMV_Mutex m_lock;  // taken alone
  uint64_t m_held TMV_GUARDED_BY(m_lock) = 0;
};

// One request body: filled from the connection by Receive, then read from
// the start as the entity's stream. Its blocks count against the budget,
// when it has one, from the moment each is taken until the body goes.
//
// Threads: one at a time (the connection task's, then the handler's on the
// same thread); the budget is shared.
class FRW_HttpRequestBody : public TMV_InputStream {
 public:
  // A null budget: nothing counted (a datagram's body, bounded by its
  // size).
  explicit FRW_HttpRequestBody(const TMV_Reference<FRW_HttpRequestBodyBudget>& budget);
  // Frees the blocks and gives their bytes back to the budget.
  ~FRW_HttpRequestBody() override;
  FRW_HttpRequestBody(const FRW_HttpRequestBody&) = delete;
  FRW_HttpRequestBody& operator=(const FRW_HttpRequestBody&) = delete;

  // Appends exactly count bytes read from the source; may be called any number
  // of times (see FRW_HTTP_REQUEST_BODY_BLOCK for the blocks' sizes). A block's
  // first read, of at most 4 KiB and never more than the block will hold, lands
  // in a small buffer on the stack and the block is taken once it brought a
  // byte; later reads go straight into the block. The source's first failure is
  // returned as it came (TMV_ERROR_END_OF_STREAM for an end before count
  // bytes); a block the budget cannot grant (one past the body's first
  // FRW_HTTP_REQUEST_BODY_ALWAYS_GRANTED bytes that would take the total over
  // the limit) is TMV_ERROR_INVALID_PARAMETERS, as for a body over the limit;
  // pages the system refuses, its error. What arrived before a failure stays
  // held, but for the bytes of a block that was refused.
  TMV_Result Receive(TMV_InputStream& source, uint64_t count);
  // The bytes the blocks take: less than one block more than the size.
  uint64_t GetHeldBytes() const { return m_held; }

  // Input: reads from the read position; the end of what was received is
  // TMV_ERROR_END_OF_STREAM.
  TMV_Result Read(void* data, uint32_t count, uint32_t* bytesRead = nullptr) override;
  // TMV_ERROR_OUT_OF_RANGE past the size.
  TMV_Result Seek(uint64_t offset) override;
  TMV_Result Tell(uint64_t& offset) override;
  TMV_Result GetSize(uint64_t& size) override;
  TMV_Result GetAvailable(uint64_t& available) override;

 private:
  struct Block {
    uint8_t* data;      // owned: new[] for the first block, pages for the others
    uint32_t size;      // bytes received into it
    uint32_t capacity;  // bytes it takes, as counted
    uint32_t span;      // bytes allocated: the capacity, or its whole pages
  };

  // How many of `wanted` more bytes storage of at most `most` bytes may
  // take next: granted storage ends where the granted bytes do.
  uint32_t Fit(uint64_t wanted, uint64_t most) const;
  // Counts bytes of storage about to be taken against the budget;
  // TMV_ERROR_INVALID_PARAMETERS when it refuses them. Uncount gives them
  // back.
  TMV_Result Count(uint32_t bytes);
  void Uncount(uint32_t bytes);
  // Takes a new block of exactly capacity bytes (Fit's answer, at least
  // what was staged for it): the budget's refusal, or the system's.
  TMV_Result AddBlock(uint32_t capacity);

  TMV_Reference<FRW_HttpRequestBodyBudget> m_budget;  // thread-safe handle; may be null
  TMV_Array<Block> m_blocks;                          // all full but the last
  uint64_t m_size = 0;                                // bytes received
  uint64_t m_held = 0;                                // the sum of the blocks' capacities
  // The read position, at most m_size, and where it lies: the block and
  // the offset in it.
  uint64_t m_position = 0;
  uint32_t m_readBlock = 0;
  uint32_t m_readOffset = 0;
};
