/*
 * Parses XML pushed in chunks of any size into callbacks on m_parser: start tag names, attribute
 * name and value pairs, empty-element ends, end tag names and character data. Feed checks each
 * byte as UTF-8 and as an XML character, turns CR and CR LF into LF, and hands bytes to Step,
 * which dispatches on m_state. m_context tells the states shared by several constructs what they
 * belong to. Names, values, text and reference names are gathered in four TMV_XmlCharBuffers whose
 * heap growth is charged to an optional allowance. Character data is collected across content,
 * references and CDATA and flushed just before each start, end or empty-element event; comments,
 * instructions and declarations are dropped.
 */
#include "runtime/xml/TMV_XmlTokenizer.h"

#include <cstring>

#include "runtime/text/TMV_Hex.h"
#include "runtime/xml/TMV_XmlParser.h"

namespace {

// Capacity of a buffer's first allocation, doubled from there as needed.
constexpr uint32_t kFirstCapacity = 32;

// Looks the byte up in the shared class table; bits may combine several classes.
bool Has(uint8_t byte, uint8_t bits) { return (TMV_XML_BYTE_CLASSES[byte] & bits) != 0; }

// The end of the run of bytes from p that all have the class bits.
const uint8_t* RunEnd(const uint8_t* p, const uint8_t* end, uint8_t bits) {
  while (p < end && Has(*p, bits)) ++p;
  return p;
}

}  // namespace

// ---- TMV_XmlCharBuffer ----

TMV_Result TMV_XmlCharBuffer::Grow(uint64_t needed) {
  // One byte more than MAX_SIZE is allowed for the NUL of GetText.
  if (needed > uint64_t{MAX_SIZE} + 1) return TMV_ERROR_OUT_OF_RANGE;
  if (needed <= m_capacity) return TMV_SUCCESS;
  // Doubles from the current capacity, or from 32 for a buffer without storage: needing 40 bytes
  // from empty gives 64.
  uint64_t capacity = m_capacity != 0 ? m_capacity : kFirstCapacity;
  while (capacity < needed) capacity *= 2;
  // Capped so that the capacity fits the 32-bit m_capacity.
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  const uint64_t oldBytes = GetHeapBytes();
  // The new block is charged before the old one is given back, so both count while the copy is
  // made. A refusal is reported as a syntax error and leaves the buffer as it was.
  if (m_allowance != nullptr && !m_allowance->Take(TMV_XmlByteAllowance::HeapBlock(capacity))) {
    return TMV_ERROR_INVALID_SYNTAX;
  }
  char* data = new char[capacity];
  // Only the bytes in use are copied; the spare byte for the NUL is not.
  if (m_size != 0) memcpy(data, m_data, m_size);
  delete[] m_data;
  if (m_allowance != nullptr) m_allowance->Give(oldBytes);
  m_data = data;
  m_capacity = static_cast<uint32_t>(capacity);
  return TMV_SUCCESS;
}

TMV_Result TMV_XmlCharBuffer::Append(const char* bytes, size_t count) {
  if (count == 0) return TMV_SUCCESS;
  // Written as a subtraction so that m_size + count cannot overflow.
  if (count > MAX_SIZE - m_size) return TMV_ERROR_OUT_OF_RANGE;
  // One byte more for the NUL of GetText.
  TMV_Result result = Grow(uint64_t{m_size} + count + 1);
  if (result != TMV_SUCCESS) return result;
  memcpy(m_data + m_size, bytes, count);
  m_size += static_cast<uint32_t>(count);
  return TMV_SUCCESS;
}

const char* TMV_XmlCharBuffer::GetText() {
  // Every append left room for the NUL; a buffer never appended to has no
  // storage and holds the empty text.
  if (m_data == nullptr) return "";
  // Writes the NUL into the byte that Append reserved past m_size. The pointer stays good until an
  // Append makes the buffer grow.
  m_data[m_size] = '\0';
  return m_data;
}

bool TMV_XmlCharBuffer::Equals(const char* text, size_t length) const {
  // Skips memcmp for an empty comparison, since an empty buffer may have no storage.
  return m_size == length && (length == 0 || memcmp(m_data, text, length) == 0);
}

// ---- TMV_XmlTokenizer ----

void TMV_XmlTokenizer::SetAllowance(TMV_XmlByteAllowance* allowance) {
  // All four collectors draw on the same allowance, so it bounds their sum.
  m_name.SetAllowance(allowance);
  m_value.SetAllowance(allowance);
  m_text.SetAllowance(allowance);
  m_entity.SetAllowance(allowance);
}

uint64_t TMV_XmlTokenizer::GetCollectorBytes() const {
  return m_name.GetHeapBytes() + m_value.GetHeapBytes() + m_text.GetHeapBytes() +
         m_entity.GetHeapBytes();
}

// Starts a new document with no failure; m_parser and the allowance set on the buffers are kept.
void TMV_XmlTokenizer::Reset() {
  m_state = State::START;
  m_context = Context::NONE;
  m_afterCr = false;
  m_utf8.Reset();
  m_failure = TMV_SUCCESS;
  m_name.Clear();
  m_value.Clear();
  m_text.Clear();
  m_entity.Clear();
}

TMV_Result TMV_XmlTokenizer::Feed(const char* bytes, size_t count) {
  // Checked before the empty-input test, so a failed tokenizer returns its failure even for zero
  // bytes.
  if (m_state == State::FAILED) return m_failure;
  if (count == 0) return TMV_SUCCESS;
  if (bytes == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
  const uint8_t* end = p + count;
  while (p < end) {
    // Runs are taken only at a character boundary with no CR pending. A byte after a CR may be the
    // LF to drop, and a byte inside a UTF-8 sequence must go through the checker.
    if (!m_afterCr && !m_utf8.InSequence()) {
      const uint8_t* runEnd = TakeRun(p, end);
      if (runEnd == nullptr) return m_failure;
      p = runEnd;
      if (p == end) break;
    }
    uint8_t byte = *p++;
    // Non-ASCII bytes and every byte inside a sequence go to the UTF-8 checker; any other ASCII
    // byte must have the XML character class.
    if (byte >= 0x80 || m_utf8.InSequence()) {
      if (!m_utf8.Accept(byte)) return Fail(TMV_ERROR_INVALID_SYNTAX);
    } else if (!Has(byte, TMV_XML_BYTE_CHAR)) {
      return Fail(TMV_ERROR_INVALID_SYNTAX);
    }
    // A CR and the LF after it give one LF. The flag lasts across Feed calls, so a CR ending one
    // chunk and an LF starting the next also collapse. Example: "a\r\r\nb" steps a, LF, LF, b.
    if (m_afterCr) {
      m_afterCr = false;
      if (byte == '\n') continue;
    }
    if (byte == '\r') {
      m_afterCr = true;
      byte = '\n';
    }
    // Step sees each UTF-8 byte on its own, after line ends are normalised.
    TMV_Result result = Step(byte);
    if (result != TMV_SUCCESS) return Fail(result);
  }
  return TMV_SUCCESS;
}

const uint8_t* TMV_XmlTokenizer::TakeRun(const uint8_t* p, const uint8_t* end) {
  // Runs hold only ASCII bytes that the state takes one by one without a
  // decision, so taking them at once is the same as stepping through them.
  const uint8_t* runEnd;
  TMV_Result result = TMV_SUCCESS;
  // Each listed state has the run class it takes without a decision. Any other state takes no run,
  // and its bytes go through Step.
  switch (m_state) {
    case State::CONTENT:
      runEnd = RunEnd(p, end, TMV_XML_BYTE_TEXT_RUN);
      result = m_text.Append(reinterpret_cast<const char*>(p), static_cast<size_t>(runEnd - p));
      break;
    case State::ATTRIBUTE_VALUE:
      runEnd = RunEnd(p, end, TMV_XML_BYTE_VALUE_RUN);
      result = m_value.Append(reinterpret_cast<const char*>(p), static_cast<size_t>(runEnd - p));
      break;
    case State::NAME:
      runEnd = RunEnd(p, end, TMV_XML_BYTE_NAME_RUN);
      result = m_name.Append(reinterpret_cast<const char*>(p), static_cast<size_t>(runEnd - p));
      break;
    case State::CDATA:
      runEnd = RunEnd(p, end, TMV_XML_BYTE_SKIP_RUN);
      result = m_text.Append(reinterpret_cast<const char*>(p), static_cast<size_t>(runEnd - p));
      break;
    case State::COMMENT:
    // Comment and instruction bytes are passed over without being stored.
    case State::PROCESSING_INSTRUCTION:
      runEnd = RunEnd(p, end, TMV_XML_BYTE_SKIP_RUN);
      break;
    default:
      return p;
  }
  if (result != TMV_SUCCESS) {
    (void)Fail(result);  // recorded; the caller sees the null
    return nullptr;
  }
  return runEnd;
}

TMV_Result TMV_XmlTokenizer::FlushText() {
  // Empty text is not reported, so tags with nothing between them cause no character-data
  // callback.
  if (m_text.GetSize() == 0) return TMV_SUCCESS;
  uint32_t size = m_text.GetSize();
  // The parser gets the buffer's own storage, which is cleared right after the call, so a parser
  // must copy what it keeps. The buffer is cleared even when the parser fails.
  TMV_Result result = m_parser->OnCharacterData(m_text.GetText(), size);
  m_text.Clear();
  return result;
}

void TMV_XmlTokenizer::BackToContent() {
  m_state = State::CONTENT;
  m_context = Context::NONE;
}

TMV_Result TMV_XmlTokenizer::FinishEndTag() {
  TMV_Result result = FlushText();
  // The end is reported only if the text before it was reported without failure. The state returns
  // to content either way, and a failure ends the feed through Feed.
  if (result == TMV_SUCCESS) result = m_parser->OnEndElement(m_name.GetText(), m_name.GetSize());
  BackToContent();
  return result;
}

void TMV_XmlTokenizer::StartReference() {
  m_entity.Clear();
  // m_context is left as it is: it tells StepReference whether the reference stands in an
  // attribute value or in text.
  m_state = State::ENTITY_REFERENCE;
}

TMV_Result TMV_XmlTokenizer::Step(uint8_t byte) {
  switch (m_state) {
    case State::START:
    case State::BYTE_ORDER_MARK_2:
    case State::BYTE_ORDER_MARK_3:
      return StepProlog(byte);
    case State::TAG_OPEN:
    case State::DECLARATION:
      return StepMarkupOpen(byte);
    case State::PROCESSING_INSTRUCTION:
    case State::PROCESSING_INSTRUCTION_END:
    case State::COMMENT:
    case State::COMMENT_DASH:
    case State::COMMENT_END:
    case State::DOCUMENT_TYPE:
    case State::INTERNAL_SUBSET:
    case State::INTERNAL_SUBSET_END:
    case State::OTHER_DECLARATION:
      return StepSkippedMarkup(byte);
    case State::BETWEEN_MARKUP:
      return StepBetweenMarkup(byte);
    case State::NAME:
      return StepName(byte);
    case State::AFTER_EQUALS:
    case State::ATTRIBUTE_VALUE:
      return StepAttributeValue(byte);
    case State::EMPTY_TAG_END:
      return StepEmptyTagEnd(byte);
    case State::ENTITY_REFERENCE:
      return StepReference(byte);
    case State::CONTENT:
    case State::CDATA:
    case State::CDATA_BRACKET:
    case State::CDATA_BRACKETS:
      return StepContent(byte);
    case State::FAILED:
      return m_failure;
  }
  // Reached only for a state value that the switch does not list.
  return TMV_ERROR_INVALID_SYNTAX;
}

// ---- Markup ----

TMV_Result TMV_XmlTokenizer::StepProlog(uint8_t byte) {
  switch (m_state) {
    case State::START:
      // Only blanks, a byte order mark or "<" may open the input. The mark's bytes EF BB BF are
      // checked one by one, and after it only blanks and markup may follow.
      if (Has(byte, TMV_XML_BYTE_BLANK)) {
        m_state = State::BETWEEN_MARKUP;
      } else if (byte == 0xEF) {
        m_state = State::BYTE_ORDER_MARK_2;
      } else if (byte == '<') {
        m_state = State::TAG_OPEN;
      } else {
        return TMV_ERROR_INVALID_SYNTAX;
      }
      return TMV_SUCCESS;

    case State::BYTE_ORDER_MARK_2:
      if (byte != 0xBB) return TMV_ERROR_INVALID_SYNTAX;
      m_state = State::BYTE_ORDER_MARK_3;
      return TMV_SUCCESS;

    case State::BYTE_ORDER_MARK_3:
      if (byte != 0xBF) return TMV_ERROR_INVALID_SYNTAX;
      m_state = State::BETWEEN_MARKUP;
      return TMV_SUCCESS;

    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

TMV_Result TMV_XmlTokenizer::StepMarkupOpen(uint8_t byte) {
  const char character = static_cast<char>(byte);
  TMV_Result result = TMV_SUCCESS;

  switch (m_state) {
    case State::TAG_OPEN:
      // After "<": "?" starts an instruction, "/" starts an end tag name, "!" a declaration whose
      // keyword is then gathered in m_name, and a name byte starts a start tag name.
      if (byte == '?') {
        m_state = State::PROCESSING_INSTRUCTION;
        m_context = Context::NONE;
      } else if (byte == '/') {
        m_name.Clear();
        m_state = State::NAME;
        m_context = Context::END_TAG_NAME;
      } else if (byte == '!') {
        m_name.Clear();
        m_state = State::DECLARATION;
        m_context = Context::NONE;
      } else if (Has(byte, TMV_XML_BYTE_NAME)) {
        m_name.Clear();
        result = m_name.Append(character);
        m_state = State::NAME;
        m_context = Context::START_TAG_NAME;
      } else {
        return TMV_ERROR_INVALID_SYNTAX;
      }
      return result;

    case State::DECLARATION:
      // Keyword bytes are checked after every byte, so no blank is needed after "--" or "[CDATA[":
      // "<!--" matches on its second "-".
      if (byte == '[' || Has(byte, TMV_XML_BYTE_NAME)) {
        result = m_name.Append(character);
        if (m_name.Equals("[CDATA[", 7)) {
          m_name.Clear();
          m_state = State::CDATA;
        } else if (m_name.Equals("--", 2)) {
          m_name.Clear();
          m_state = State::COMMENT;
        }
        return result;
      }
      if (!Has(byte, TMV_XML_BYTE_BLANK)) return TMV_ERROR_INVALID_SYNTAX;
      // A blank ends any other keyword. DOCTYPE leads to the document type states; anything else
      // is skipped up to the next ">".
      m_state = m_name.Equals("DOCTYPE", 7) ? State::DOCUMENT_TYPE : State::OTHER_DECLARATION;
      m_context = Context::NONE;
      m_name.Clear();
      return TMV_SUCCESS;

    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

TMV_Result TMV_XmlTokenizer::StepSkippedMarkup(uint8_t byte) {
  switch (m_state) {
    case State::PROCESSING_INSTRUCTION:
      if (byte == '?') m_state = State::PROCESSING_INSTRUCTION_END;
      return TMV_SUCCESS;

    case State::PROCESSING_INSTRUCTION_END:
      // Only "?>" ends an instruction: a "?" inside one, or several before
      // the ">", belong to it.
      if (byte == '>') {
        // Back to content, so that text after an instruction inside an
        // element is read as text.
        BackToContent();
      } else if (byte != '?') {
        // Any byte but "?" or ">" after a "?" returns to the body of the instruction.
        m_state = State::PROCESSING_INSTRUCTION;
      }
      return TMV_SUCCESS;

    case State::COMMENT:
      // A comment ends only with "-->". Two dashes lead to COMMENT_END, where anything but ">" is
      // a syntax error, so "--" inside a comment is rejected.
      if (byte == '-') m_state = State::COMMENT_DASH;
      return TMV_SUCCESS;

    case State::COMMENT_DASH:
      m_state = byte == '-' ? State::COMMENT_END : State::COMMENT;
      return TMV_SUCCESS;

    case State::COMMENT_END:
      if (byte != '>') return TMV_ERROR_INVALID_SYNTAX;
      BackToContent();
      return TMV_SUCCESS;

    case State::DOCUMENT_TYPE:
      // The document type is dropped. A "[" starts the internal subset, which is skipped to its
      // first "]"; after that only blanks and ">" may follow.
      if (byte == '>') {
        // The context was set to NONE at the keyword, so only blanks and "<" may follow the
        // document type.
        m_state = State::BETWEEN_MARKUP;
      } else if (byte == '[') {
        m_state = State::INTERNAL_SUBSET;
      }
      return TMV_SUCCESS;

    case State::INTERNAL_SUBSET:
      if (byte == ']') m_state = State::INTERNAL_SUBSET_END;
      return TMV_SUCCESS;

    case State::INTERNAL_SUBSET_END:
      if (byte == '>') {
        m_state = State::BETWEEN_MARKUP;
      } else if (!Has(byte, TMV_XML_BYTE_BLANK)) {
        return TMV_ERROR_INVALID_SYNTAX;
      }
      return TMV_SUCCESS;

    case State::OTHER_DECLARATION:
      if (byte == '>') m_state = State::BETWEEN_MARKUP;
      return TMV_SUCCESS;

    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

// ---- Tags ----

TMV_Result TMV_XmlTokenizer::StepBetweenMarkup(uint8_t byte) {
  // Blanks are passed over in every context.
  if (Has(byte, TMV_XML_BYTE_BLANK)) return TMV_SUCCESS;
  TMV_Result result = TMV_SUCCESS;
  switch (m_context) {
    case Context::NONE:
      if (byte != '<') return TMV_ERROR_INVALID_SYNTAX;
      m_state = State::TAG_OPEN;
      return TMV_SUCCESS;
    case Context::END_TAG_NAME:
      if (byte != '>') return TMV_ERROR_INVALID_SYNTAX;
      // After blanks that follow an end tag name, only ">" may come.
      return FinishEndTag();
    // Inside a start tag, after its name or an attribute value: ">" opens content, "/" must be
    // followed by ">", and a name byte starts an attribute name. That name is gathered in NAME
    // while the context stays IN_START_TAG.
    case Context::IN_START_TAG:
      if (byte == '>') {
        BackToContent();
      } else if (byte == '/') {
        m_state = State::EMPTY_TAG_END;
        m_context = Context::NONE;
      } else if (Has(byte, TMV_XML_BYTE_NAME)) {
        m_name.Clear();
        result = m_name.Append(static_cast<char>(byte));
        m_state = State::NAME;
      } else {
        return TMV_ERROR_INVALID_SYNTAX;
      }
      return result;
    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

TMV_Result TMV_XmlTokenizer::StepName(uint8_t byte) {
  if (Has(byte, TMV_XML_BYTE_NAME)) return m_name.Append(static_cast<char>(byte));
  const bool blank = Has(byte, TMV_XML_BYTE_BLANK);
  switch (m_context) {
    case Context::START_TAG_NAME:
      // A start tag name ends at "/", ">" or a blank, and that byte picks the next state.
      if (byte != '/' && byte != '>' && !blank) return TMV_ERROR_INVALID_SYNTAX;
      return FinishStartTagName(byte);
    case Context::END_TAG_NAME:
      if (byte == '>') return FinishEndTag();
      if (!blank) return TMV_ERROR_INVALID_SYNTAX;
      // After blanks the end tag still needs ">", looked for in BETWEEN_MARKUP with the
      // END_TAG_NAME context kept.
      m_state = State::BETWEEN_MARKUP;
      return TMV_SUCCESS;
    case Context::IN_START_TAG:
      // Blanks inside an attribute name are passed over, so the name
      // characters after them continue the same name.
      if (blank) return TMV_SUCCESS;
      if (byte != '=') return TMV_ERROR_INVALID_SYNTAX;
      // The value starts empty at "=", before any quote is seen.
      m_value.Clear();
      m_state = State::AFTER_EQUALS;
      return TMV_SUCCESS;
    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

TMV_Result TMV_XmlTokenizer::FinishStartTagName(uint8_t byte) {
  // Text before the tag is reported first, so the parser sees events in document order. m_name is
  // cleared after the call, so the name pointer is only good during OnStartElement.
  TMV_Result result = FlushText();
  if (result == TMV_SUCCESS) result = m_parser->OnStartElement(m_name.GetText(), m_name.GetSize());
  m_name.Clear();
  if (byte == '/') {
    m_state = State::EMPTY_TAG_END;
    m_context = Context::NONE;
  } else if (byte == '>') {
    BackToContent();
  } else {
    m_state = State::BETWEEN_MARKUP;
    m_context = Context::IN_START_TAG;
  }
  return result;
}

TMV_Result TMV_XmlTokenizer::StepAttributeValue(uint8_t byte) {
  const bool blank = Has(byte, TMV_XML_BYTE_BLANK);
  if (m_state == State::AFTER_EQUALS) {
    // Blanks may stand between "=" and the quote. The kind of quote is kept in the context, and
    // only the same kind ends the value, so the other kind is a plain byte.
    if (blank) return TMV_SUCCESS;
    if (byte != '\'' && byte != '"') return TMV_ERROR_INVALID_SYNTAX;
    m_value.Clear();
    m_state = State::ATTRIBUTE_VALUE;
    m_context = byte == '\'' ? Context::SINGLE_QUOTED_VALUE : Context::DOUBLE_QUOTED_VALUE;
    return TMV_SUCCESS;
  }

  const uint8_t quote = m_context == Context::SINGLE_QUOTED_VALUE ? '\'' : '"';
  // m_name still holds the attribute name here; it is cleared only when the next attribute or tag
  // name starts.
  if (byte == quote) {
    uint32_t valueSize = m_value.GetSize();
    const char* value = m_value.GetText();
    const TMV_Result result =
        m_parser->OnElementAttribute(m_name.GetText(), m_name.GetSize(), value, valueSize);
    m_state = State::BETWEEN_MARKUP;
    m_context = Context::IN_START_TAG;
    return result;
  }
  // The context stays the quote kind, which sends the resolved character back into m_value.
  // Resolved characters are not normalised: "&#x9;" gives a real TAB, while a literal TAB gives a
  // space.
  if (byte == '&') {
    StartReference();
    return TMV_SUCCESS;
  }
  // Attribute values are normalised: TAB and line ends become spaces.
  if (blank) return m_value.Append(' ');
  // A literal "<" is not allowed in a value; any other byte is kept.
  if (byte == '<') return TMV_ERROR_INVALID_SYNTAX;
  return m_value.Append(static_cast<char>(byte));
}

TMV_Result TMV_XmlTokenizer::StepEmptyTagEnd(uint8_t byte) {
  // The "/" of "/>" must be followed directly by ">".
  if (byte != '>') return TMV_ERROR_INVALID_SYNTAX;
  TMV_Result result = FlushText();
  if (result == TMV_SUCCESS) result = m_parser->OnEmptyElementEnd();
  BackToContent();
  return result;
}

// ---- References and content ----

TMV_Result TMV_XmlTokenizer::StepReference(uint8_t byte) {
  // The reference's context says where the resolved character goes: into
  // the attribute value it stands in, or into the text.
  if (m_context == Context::SINGLE_QUOTED_VALUE || m_context == Context::DOUBLE_QUOTED_VALUE) {
    if (byte == ';') {
      m_state = State::ATTRIBUTE_VALUE;
      return ResolveEntity(m_entity, m_value);
    }
  } else if (m_context == Context::NONE) {
    if (byte == ';') {
      BackToContent();
      return ResolveEntity(m_entity, m_text);
    }
  } else {
    // Any other context has no place for a reference.
    return TMV_ERROR_INVALID_SYNTAX;
  }
  // "#" and name bytes are taken in any order; only ResolveEntity judges the name.
  if (byte != '#' && !Has(byte, TMV_XML_BYTE_NAME)) return TMV_ERROR_INVALID_SYNTAX;
  return m_entity.Append(static_cast<char>(byte));
}

TMV_Result TMV_XmlTokenizer::StepContent(uint8_t byte) {
  const char character = static_cast<char>(byte);
  TMV_Result result = TMV_SUCCESS;

  switch (m_state) {
    case State::CONTENT:
      // In content, "&" starts a reference and "<" starts markup; every other byte, ">" included,
      // is text.
      if (byte == '&') {
        StartReference();
        return TMV_SUCCESS;
      }
      if (byte == '<') {
        m_state = State::TAG_OPEN;
        return TMV_SUCCESS;
      }
      return m_text.Append(character);

    case State::CDATA:
      // A "]" is held in the state, not the buffer, until it is known not to start "]]>".
      if (byte == ']') {
        m_state = State::CDATA_BRACKET;
        return TMV_SUCCESS;
      }
      return m_text.Append(character);

    case State::CDATA_BRACKET:
      if (byte == ']') {
        m_state = State::CDATA_BRACKETS;
        return TMV_SUCCESS;
      }
      m_state = State::CDATA;
      // One held "]" and the byte become text again: "]a" adds "]a".
      result = m_text.Append(']');
      return result == TMV_SUCCESS ? m_text.Append(character) : result;

    case State::CDATA_BRACKETS:
      if (byte == '>') {
        // The section's text stays in m_text and is reported together with the content around it
        // at the next flush.
        BackToContent();
        return TMV_SUCCESS;
      }
      // A third "]" is text and two stay held: "]]]>" ends the section with "]" as its text.
      if (byte == ']') return m_text.Append(']');
      m_state = State::CDATA;
      result = m_text.Append("]]", 2);
      return result == TMV_SUCCESS ? m_text.Append(character) : result;

    default:
      return TMV_ERROR_INVALID_SYNTAX;
  }
}

TMV_Result TMV_XmlTokenizer::ResolveEntity(const TMV_XmlCharBuffer& entity,
                                           TMV_XmlCharBuffer& output) {
  static const struct {
    const char* name;
    size_t length;
    char character;
  } kPredefined[] = {
      {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"quot", 4, '"'}, {"apos", 4, '\''},
  };
  // The five predefined names resolve to their single characters.
  for (const auto& predefined : kPredefined) {
    if (entity.Equals(predefined.name, predefined.length)) {
      return output.Append(predefined.character);
    }
  }

  const char* name = entity.GetData();
  const uint32_t size = entity.GetSize();
  // Any other name, and an empty one, is kept as bare text without "&" and ";": "&nbsp;" adds
  // "nbsp", and "&;" adds nothing.
  if (size == 0 || name[0] != '#') return output.Append(name, size);

  // Only a lower-case "x" marks hexadecimal; "&#X41;" is read as decimal and fails on "X".
  const bool hexadecimal = size >= 2 && name[1] == 'x';
  uint32_t position = hexadecimal ? 2 : 1;
  // "&#;" and "&#x;" name no character at all.
  if (position == size) return TMV_ERROR_INVALID_SYNTAX;
  uint32_t codePoint = 0;
  for (; position < size; ++position) {
    int digit = hexadecimal
                    ? TMV_HexDigitValue(name[position])
                    : (name[position] >= '0' && name[position] <= '9' ? name[position] - '0' : -1);
    if (digit < 0) {
      (void)output.Append(name, size);  // the syntax error is what counts
      return TMV_ERROR_INVALID_SYNTAX;
    }
    // Stopping past the last code point also keeps the value from wrapping.
    codePoint = codePoint * (hexadecimal ? 16 : 10) + static_cast<uint32_t>(digit);
    if (codePoint > 0x10FFFF) return TMV_ERROR_INVALID_SYNTAX;
  }
  // A number in range that fails TMV_XmlIsCharacter is still a syntax error.
  if (!TMV_XmlIsCharacter(codePoint)) return TMV_ERROR_INVALID_SYNTAX;
  char utf8[4];
  // The code point is encoded as up to four UTF-8 bytes, with the count returned by
  // TMV_XmlEncodeUtf8.
  return output.Append(utf8, TMV_XmlEncodeUtf8(codePoint, utf8));
}
