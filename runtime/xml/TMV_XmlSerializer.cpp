/*
 * Turns the TMV_XmlSerializer calls into bytes that go to a stream or are appended to a text. Each
 * public operation clears m_result through Begin and writes through Write, which does nothing
 * after a failure, so an operation returns the first failure of its writes. A start tag is left
 * open (m_startTagOpen) so that Attribute can add to it. StartElement, Text, CdataSection and
 * Comment close it with ">", and EndElement may shrink it to "/>". m_depth and m_textWritten
 * decide where CR LF and indentation go, and WriteEscaped passes every caller text through
 * references and U+FFFD.
 */
#include "runtime/xml/TMV_XmlSerializer.h"

#include <cstring>

#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/text/TMV_Hex.h"
#include "runtime/xml/TMV_XmlCharacters.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Spaces added to m_indentationText in each growth step; the text only grows, so later lines reuse
// the spaces already made.
constexpr uint32_t kIndentationStep = 16;

// The reference that stands for an ASCII character, or null when the
// character is written as it is.
const char* EscapeOf(uint8_t byte, bool attribute) {
  // CR is escaped in both modes because a reader turns a literal CR into LF. TAB and LF are
  // escaped only in attribute values, where a reader turns the literal bytes into spaces. ">" is
  // escaped only in text, where "]]>" may not appear.
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return attribute ? nullptr : "&gt;";
    case '"':
      return attribute ? "&quot;" : nullptr;
    case '\r':
      return "&#xD;";
    case '\n':
      return attribute ? "&#xA;" : nullptr;
    case '\t':
      return attribute ? "&#x9;" : nullptr;
    default:
      return nullptr;
  }
}

bool HasPrefix(const char* prefix) { return prefix != nullptr && prefix[0] != '\0'; }

}  // namespace

TMV_XmlSerializer::TMV_XmlSerializer(TMV_OutputStream* stream, uint32_t indentation,
                                     bool shrinkEmpty, bool addDeclaration)
    : m_stream(stream),
      m_indentation(indentation),
      m_shrinkEmpty(shrinkEmpty),
      m_addDeclaration(addDeclaration) {}

// Leaves m_stream null, which is what sends every Write to the text.
TMV_XmlSerializer::TMV_XmlSerializer(TMV_String* text, uint32_t indentation, bool shrinkEmpty,
                                     bool addDeclaration)
    : m_text(text),
      m_indentation(indentation),
      m_shrinkEmpty(shrinkEmpty),
      m_addDeclaration(addDeclaration) {}

TMV_XmlSerializer::~TMV_XmlSerializer() = default;

void TMV_XmlSerializer::Write(const char* data, size_t count) {
  // Skipping after a failure keeps m_result at the first failure of the operation; a count of 0
  // writes nothing, even with no target.
  if (m_result != TMV_SUCCESS || count == 0) return;
  if (m_stream == nullptr) {
    // With neither a stream nor a text, every non-empty write fails with
    // TMV_ERROR_INVALID_PARAMETERS.
    m_result = m_text != nullptr ? m_text->Append(data, count) : TMV_ERROR_INVALID_PARAMETERS;
    return;
  }
  // A single stream transfer counts in 32 bits.
  while (count != 0 && m_result == TMV_SUCCESS) {
    // A count above UINT32_MAX goes out as UINT32_MAX pieces with the remainder last, and each
    // piece waits for the result of the one before.
    uint32_t piece = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    m_result = m_stream->WriteFully(data, piece);
    data += piece;
    count -= piece;
  }
}

void TMV_XmlSerializer::Write(const char* text) { Write(text, strlen(text)); }

// Bytes that need no change are gathered as a run from run to p. The run is written in one call
// just before each replacement and once at the end, so plain text costs a single Write.
void TMV_XmlSerializer::WriteEscaped(const char* text, Escape escape) {
  if (text == nullptr) return;
  const bool attribute = escape == Escape::ATTRIBUTE;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* run = p;
  for (;;) {
    uint8_t byte = *p;
    const char* replacement;
    size_t skip = 1;
    if (byte < 0x80) {
      if (byte == 0) break;
      // ASCII bytes outside the XML character class become U+FFFD in every escape mode, names
      // included.
      if ((TMV_XML_BYTE_CLASSES[byte] & TMV_XML_BYTE_CHAR) == 0) {
        replacement = kReplacement;
      } else {
        replacement = escape == Escape::NONE ? nullptr : EscapeOf(byte, attribute);
        if (replacement == nullptr) {
          ++p;
          continue;
        }
      }
    } else {
      // A sequence is checked up to its first bad byte; its good start is
      // replaced as one character and the bad byte is looked at again. The
      // text's NUL is never a continuation byte, so the look stays inside.
      TMV_XmlUtf8Checker checker;
      // length counts the bytes accepted so far. The lead byte is counted even when rejected, so a
      // bad lead byte is replaced and skipped as one byte. Example: E2 82 41 accepts E2 and 82 and
      // rejects 41, so E2 82 become one U+FFFD and 41 is written as itself on the next round.
      size_t length = 0;
      bool good = checker.Accept(p[length++]);
      while (good && checker.InSequence()) {
        good = checker.Accept(p[length]);
        if (good) ++length;
      }
      // A complete sequence stays in the run and is written unchanged.
      if (good) {
        p += length;
        continue;
      }
      replacement = kReplacement;
      skip = length;
    }
    Write(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    Write(replacement);
    p += skip;
    run = p;
  }
  Write(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
}

void TMV_XmlSerializer::WriteName(const char* prefix, const char* name) {
  if (HasPrefix(prefix)) {
    WriteEscaped(prefix, Escape::NONE);
    Write(":", 1);
  }
  WriteEscaped(name, Escape::NONE);
}

void TMV_XmlSerializer::WriteLineAndIndentation() {
  Write("\r\n", 2);
  // The 64-bit product keeps depth x indentation from wrapping; depth 3 at 4 spaces per level
  // gives 12 spaces.
  uint64_t spaces = uint64_t{m_depth} * m_indentation;
  if (spaces > TMV_String::MAX_LENGTH) {
    m_result = TMV_ERROR_OUT_OF_RANGE;
    return;
  }
  // Grows in 16-space steps until the text is long enough: 12 spaces need one step and 20 need
  // two. Only the first spaces characters are then written.
  while (m_indentationText.GetLength() < spaces) {
    TMV_Result result = m_indentationText.Append(TMV_String(' ', kIndentationStep));
    if (result != TMV_SUCCESS) {
      // A failure already recorded, such as one from the CR LF write, is kept ahead of the growth
      // failure.
      if (m_result == TMV_SUCCESS) m_result = result;
      return;
    }
  }
  Write(m_indentationText.GetChars(), static_cast<size_t>(spaces));
}

void TMV_XmlSerializer::CloseStartTag() {
  // Does nothing without an open tag, so callers can call it unconditionally.
  if (!m_startTagOpen) return;
  m_startTagOpen = false;
  Write(">", 1);
}

TMV_Result TMV_XmlSerializer::StartDocument() {
  Begin();
  if (m_addDeclaration) Write(TMV_XML_DECLARATION);
  return m_result;
}

TMV_Result TMV_XmlSerializer::EndDocument() {
  return m_startTagOpen ? TMV_ERROR_INVALID_STATE : TMV_SUCCESS;
}

TMV_Result TMV_XmlSerializer::StartElement(const char* prefix, const char* name) {
  Begin();
  // m_depth still counts only the open ancestors here. The root gets no line break, and a child of
  // the root is indented by one step.
  CloseStartTag();
  if (m_indentation != 0 && m_depth != 0) WriteLineAndIndentation();
  m_startTagOpen = true;
  // A new element has no text yet, so its end tag goes on a line of its own unless Text or
  // CdataSection come first.
  m_textWritten = false;
  ++m_depth;
  Write("<", 1);
  WriteName(prefix, name);
  return m_result;
}

TMV_Result TMV_XmlSerializer::EndElement(const char* prefix, const char* name) {
  Begin();
  // An unbalanced end leaves the depth at 0 rather than wrapping around.
  if (m_depth != 0) --m_depth;
  // A start tag still open means the element got no content. It is written either as one "/>" tag
  // with no line break, or as ">" followed by the end tag.
  if (m_startTagOpen) {
    m_startTagOpen = false;
    if (m_shrinkEmpty) {
      Write("/>", 2);
      return m_result;
    }
    Write(">", 1);
  }
  // Example at indentation 2: calls for <a><b>x</b></a> give "<a>\r\n  <b>x</b>\r\n</a>". The text
  // keeps b's end on its line, and b's end resets m_textWritten, so a's end starts a new line at 0
  // spaces.
  if (m_indentation != 0 && !m_textWritten) WriteLineAndIndentation();
  m_textWritten = false;
  Write("</", 2);
  WriteName(prefix, name);
  Write(">", 1);
  return m_result;
}

TMV_Result TMV_XmlSerializer::Attribute(const char* prefix, const char* name, const char* value) {
  Begin();
  // Neither closes nor checks the start tag; the output is only a valid tag while one is open.
  Write(" ", 1);
  WriteName(prefix, name);
  Write("=\"", 2);
  WriteEscaped(value, Escape::ATTRIBUTE);
  Write("\"", 1);
  return m_result;
}

TMV_Result TMV_XmlSerializer::Text(const char* text) {
  Begin();
  CloseStartTag();
  // Keeps the enclosing end tag on the same line as the text.
  m_textWritten = true;
  WriteEscaped(text, Escape::TEXT);
  return m_result;
}

TMV_Result TMV_XmlSerializer::CdataSection(const char* data) {
  Begin();
  CloseStartTag();
  m_textWritten = true;
  TMV_String safe(data);
  // Example: "a]]>b" becomes "a]]]]><![CDATA[>b", read as one section ending in "]]" and a second
  // starting with ">". A failed Replace leaves m_result set, so nothing below is written.
  m_result = safe.Replace("]]>", "]]]]><![CDATA[>");
  Write("<![CDATA[", 9);
  // No references inside CDATA, but bytes XML does not allow still become U+FFFD.
  WriteEscaped(safe.GetChars(), Escape::NONE);
  Write("]]>", 3);
  return m_result;
}

TMV_Result TMV_XmlSerializer::Comment(const char* text) {
  Begin();
  CloseStartTag();
  TMV_String safe;
  // Null is read as empty; copying stops at the first append failure.
  for (const char* p = text != nullptr ? text : ""; *p != '\0' && m_result == TMV_SUCCESS; ++p) {
    m_result = safe.Append(*p);
    // Example: "a--b-" becomes "a- -b- ", and "---" becomes "- - - ".
    if (*p == '-' && (p[1] == '-' || p[1] == '\0') && m_result == TMV_SUCCESS) {
      m_result = safe.Append(' ');
    }
  }
  Write("<!--", 4);
  WriteEscaped(safe.GetChars(), Escape::NONE);
  Write("-->", 3);
  return m_result;
}

TMV_Result TMV_XmlSerializer::CharacterReference(uint8_t byte) {
  Begin();
  // Seven bytes leave room for the longest form, the six bytes of "&#xFF;". A leading zero digit
  // is dropped, so 0x0A gives "&#xA;" and 0x1F gives "&#x1F;".
  char reference[7] = {'&', '#', 'x'};
  size_t length = 3;
  if (byte >= 0x10) reference[length++] = TMV_HexDigitChar(byte >> 4, true);
  reference[length++] = TMV_HexDigitChar(byte & 0x0F, true);
  reference[length++] = ';';
  Write(reference, length);
  return m_result;
}
