// The push tokenizer of the XML parser: a byte-at-a-time state machine that
// can be fed a document in pieces of any size and hands start tags,
// attributes, end tags and character data to its TMV_XmlParser.
//
// It is non-validating: it skips the document type declaration, processing
// instructions and comments, resolves the five predefined entities and
// numeric character references, and turns CR LF and lone CR into LF. It
// refuses what XML 1.0 does not allow in a document: control bytes other than
// TAB, LF and CR (NUL included), bytes that are not well-formed UTF-8 of an
// XML character, and character references to code points that are not XML
// characters. Hosts on the network send these texts and they go back out in
// events to every controller, so such a byte must not enter a tree.
// Not guarded: a tokenizer belongs to its parser's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/xml/TMV_XmlCharacters.h"

class TMV_XmlParser;

// The bytes one parse may hold at once: the storage of the tokenizer's
// collectors and the tree the parser builds, as TMV_XmlParser counts it,
// each block as the heap takes it. A block is counted before it is taken,
// so the count holds at every moment, also while a collector grows and
// holds its old and new storage together; the old is given back once
// freed. Several collectors and the parser share one.
class TMV_XmlByteAllowance {
 public:
  // The heap block a request of this size takes: glibc on 64-bit systems
  // adds its 8-byte size field, rounds up to 16 and gives no less than 32.
  // A block from 128 KiB, its least threshold for mapping one, may come on
  // pages of its own: one more size field, rounded up to 4 KiB pages.
  static constexpr uint64_t HeapBlock(uint64_t size) {
    const uint64_t chunk = (size + 8 + 15) / 16 * 16;
    if (chunk < 32) return 32;
    if (chunk < 131072) return chunk;
    return (chunk + 8 + 4095) / 4096 * 4096;
  }

  // No limit when 0.
  void SetLimit(uint64_t limit) { m_limit = limit; }
  uint64_t GetLimit() const { return m_limit; }
  // The bytes counted now.
  uint64_t GetHeld() const { return m_held; }
  // The most counted at once since the last Restart: the least limit that
  // would have let all of it through.
  uint64_t GetPeak() const { return m_peak; }
  // Counts the bytes when the total stays within the limit: whether it did.
  bool Take(uint64_t bytes) {
    if (m_limit != 0 && (bytes > m_limit || m_held > m_limit - bytes)) return false;
    m_held += bytes;
    if (m_held > m_peak) m_peak = m_held;
    return true;
  }
  // Counts bytes that were freed no longer (never below 0).
  void Give(uint64_t bytes) { m_held -= bytes < m_held ? bytes : m_held; }
  // Starts counting afresh from what is still held.
  void Restart(uint64_t held) {
    m_held = held;
    m_peak = held;
  }

 private:
  uint64_t m_limit = 0;
  uint64_t m_held = 0;
  uint64_t m_peak = 0;
};

// A growing byte collector, reused across tokens. Its bytes are not
// NUL-terminated until GetText is asked for, but the room for the NUL is
// always there.
class TMV_XmlCharBuffer {
 public:
  // Holds at most this many bytes, so that a NUL always fits after them
  // within the 32-bit capacity.
  static constexpr uint32_t MAX_SIZE = UINT32_MAX - 1;

  TMV_XmlCharBuffer() = default;
  TMV_XmlCharBuffer(const TMV_XmlCharBuffer&) = delete;
  TMV_XmlCharBuffer& operator=(const TMV_XmlCharBuffer&) = delete;
  ~TMV_XmlCharBuffer() { delete[] m_data; }

  // The storage is counted against the allowance, when given (not owned;
  // it outlives the buffer).
  void SetAllowance(TMV_XmlByteAllowance* allowance) { m_allowance = allowance; }

  // TMV_ERROR_OUT_OF_RANGE past MAX_SIZE, TMV_ERROR_INVALID_SYNTAX when the
  // allowance cannot grant the growth; either leaves the bytes unchanged.
  TMV_Result Append(char byte) {
    if (uint64_t{m_size} + 1 >= m_capacity) {
      TMV_Result result = Grow(uint64_t{m_size} + 2);
      if (result != TMV_SUCCESS) return result;
    }
    m_data[m_size++] = byte;
    return TMV_SUCCESS;
  }
  TMV_Result Append(const char* bytes, size_t count);
  // The bytes followed by a NUL (stored after them, not counted); never
  // grows.
  const char* GetText();

  const char* GetData() const { return m_data; }
  uint32_t GetSize() const { return m_size; }
  uint32_t GetCapacity() const { return m_capacity; }
  // The heap block the storage takes, as the allowance counts it.
  uint64_t GetHeapBytes() const {
    return m_capacity != 0 ? TMV_XmlByteAllowance::HeapBlock(m_capacity) : 0;
  }
  // Whether the bytes are exactly the text.
  bool Equals(const char* text, size_t length) const;
  // Empties it; the storage stays for the next token.
  void Clear() { m_size = 0; }

 private:
  // Makes the capacity at least needed: 32 first, then doubling. The new
  // storage is counted whole, as the old is held beside it while the bytes
  // are copied; the old is given back once freed.
  TMV_Result Grow(uint64_t needed);

  TMV_XmlByteAllowance* m_allowance = nullptr;
  char* m_data = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
};

class TMV_XmlTokenizer {
 public:
  explicit TMV_XmlTokenizer(TMV_XmlParser* parser) : m_parser(parser) {}
  TMV_XmlTokenizer(const TMV_XmlTokenizer&) = delete;
  TMV_XmlTokenizer& operator=(const TMV_XmlTokenizer&) = delete;

  // Back to the start of a document: empty collectors, no pending CR.
  void Reset();
  // Counts the collectors' storage against the allowance (not owned; it
  // outlives the tokenizer).
  void SetAllowance(TMV_XmlByteAllowance* allowance);
  // The heap the collectors' storage takes, kept across documents.
  uint64_t GetCollectorBytes() const;

  // Advances over the bytes; 0 or the first failure, which the parser's
  // events or the syntax (TMV_ERROR_INVALID_SYNTAX) caused. After a failure
  // every later Feed returns it again until Reset.
  TMV_Result Feed(const char* bytes, size_t count);

  // Whether the bytes fed so far end inside a UTF-8 sequence: a document that
  // ends here is cut.
  bool InCharacter() const { return m_utf8.InSequence(); }

  // Appends the character that the entity name (without "&" and ";") stands
  // for to the output: the predefined entities, "#" with decimal digits and
  // "#x" with hexadecimal digits; any other name is copied as it is.
  // TMV_ERROR_INVALID_SYNTAX for a reference without digits, with a byte
  // that is no digit of its base, or to a code point that is not an XML
  // character.
  static TMV_Result ResolveEntity(const TMV_XmlCharBuffer& entity, TMV_XmlCharBuffer& output);

 private:
  // The states, grouped by the phase whose Step function takes them.
  enum class State : int32_t {
    // The prolog's start, with or without a byte order mark (StepProlog).
    START,
    BYTE_ORDER_MARK_2,
    BYTE_ORDER_MARK_3,
    // After "<" and "<!": which markup opens (StepMarkupOpen).
    TAG_OPEN,
    DECLARATION,
    // Markup read over: instructions, comments, the document type and other
    // declarations (StepSkippedMarkup).
    PROCESSING_INSTRUCTION,
    PROCESSING_INSTRUCTION_END,
    COMMENT,
    COMMENT_DASH,
    COMMENT_END,
    DOCUMENT_TYPE,
    INTERNAL_SUBSET,
    INTERNAL_SUBSET_END,
    OTHER_DECLARATION,
    // Blanks between markup and inside tags (StepBetweenMarkup), names
    // (StepName), attribute values (StepAttributeValue, from the "=") and
    // the ">" of "/>" (StepEmptyTagEnd).
    BETWEEN_MARKUP,
    NAME,
    AFTER_EQUALS,
    ATTRIBUTE_VALUE,
    EMPTY_TAG_END,
    // References, in text or in an attribute value.
    ENTITY_REFERENCE,
    // Content: text and CDATA sections.
    CONTENT,
    CDATA,
    CDATA_BRACKET,
    CDATA_BRACKETS,
    // After a failure, until Reset.
    FAILED,
  };
  enum class Context : int32_t {
    NONE,
    START_TAG_NAME,
    END_TAG_NAME,
    IN_START_TAG,
    SINGLE_QUOTED_VALUE,
    DOUBLE_QUOTED_VALUE,
  };

  // One byte, already checked and with line ends turned into LF: handed to
  // the Step function of its state's phase.
  TMV_Result Step(uint8_t byte);
  TMV_Result StepProlog(uint8_t byte);
  TMV_Result StepMarkupOpen(uint8_t byte);
  TMV_Result StepSkippedMarkup(uint8_t byte);
  TMV_Result StepBetweenMarkup(uint8_t byte);
  TMV_Result StepName(uint8_t byte);
  TMV_Result StepAttributeValue(uint8_t byte);
  TMV_Result StepEmptyTagEnd(uint8_t byte);
  TMV_Result StepReference(uint8_t byte);
  TMV_Result StepContent(uint8_t byte);
  // After a tag, comment, instruction, CDATA section or reference has
  // ended: what follows is read as text.
  void BackToContent();
  // The byte ("/", ">" or a blank) that ends a start tag's name: the text
  // before the tag, then the start event.
  TMV_Result FinishStartTagName(uint8_t byte);
  // The ">" of an end tag: the text before it, then the end event.
  TMV_Result FinishEndTag();
  // An "&" in text or in an attribute value; the context says which.
  void StartReference();
  // Hands collected text to the parser and empties the collector.
  TMV_Result FlushText();
  // Takes a run of bytes that the current state only collects or skips;
  // returns where the run ends.
  const uint8_t* TakeRun(const uint8_t* p, const uint8_t* end);
  TMV_Result Fail(TMV_Result result) {
    m_state = State::FAILED;
    m_failure = result;
    return result;
  }

  TMV_XmlParser* m_parser;  // not owned: the parser owns this tokenizer
  State m_state = State::START;
  Context m_context = Context::NONE;
  bool m_afterCr = false;  // the last byte was a CR, so an LF now is dropped
  TMV_XmlUtf8Checker m_utf8;
  TMV_Result m_failure = TMV_SUCCESS;  // what FAILED returns
  TMV_XmlCharBuffer m_name;
  TMV_XmlCharBuffer m_value;
  TMV_XmlCharBuffer m_text;
  TMV_XmlCharBuffer m_entity;
};
