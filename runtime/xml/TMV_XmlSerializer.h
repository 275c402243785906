// Writes XML as a sequence of calls (start and end of elements, attributes,
// text) into a text or an output stream, in one fixed form: the declaration
// ends in CR LF; with a non-zero indentation every start tag below the root
// begins a new CR LF line indented by depth x indentation spaces; an element
// without content may be written as one tag ending in "/>".
//
// Escaping: in character data "&", "<", ">" and CR become references; in
// attribute values "&", "<", the double quote, TAB, LF and CR. Whatever is
// written from the caller's texts (names, values, text, comments, CDATA)
// that XML does not allow, a control byte other than TAB, LF and CR or a byte
// that is not well-formed UTF-8 of an XML character, is written as U+FFFD
// instead: a single bad value must not make the whole document unreadable
// to the controllers it goes to.
//
// The serializer checks nothing about the order of calls except that
// EndDocument finds no start tag open; it writes what it is given.
// Not guarded: one serializer per document, used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_String.h"

class TMV_OutputStream;

// The declaration written at the start of a document, line end included.
constexpr const char* TMV_XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

class TMV_XmlSerializer {
 public:
  // Writes to the stream, which must outlive the serializer. Indentation is
  // in spaces per level, 0 for no line breaks at all. A null stream makes
  // every write fail with TMV_ERROR_INVALID_PARAMETERS.
  TMV_XmlSerializer(TMV_OutputStream* stream, uint32_t indentation, bool shrinkEmpty,
                    bool addDeclaration);
  // Appends to the text instead, which must outlive the serializer.
  TMV_XmlSerializer(TMV_String* text, uint32_t indentation, bool shrinkEmpty, bool addDeclaration);
  TMV_XmlSerializer(const TMV_XmlSerializer&) = delete;
  TMV_XmlSerializer& operator=(const TMV_XmlSerializer&) = delete;
  virtual ~TMV_XmlSerializer();

  // Every operation returns 0 or the first failure of its writes; after a
  // failed write the rest of that operation writes nothing. A prefix counts
  // as present when it is neither null nor empty; texts are NUL-terminated
  // and null counts as empty.

  // The declaration when asked for at construction, else nothing.
  virtual TMV_Result StartDocument();
  // Writes nothing; TMV_ERROR_INVALID_STATE while a start tag is open.
  virtual TMV_Result EndDocument();
  virtual TMV_Result StartElement(const char* prefix, const char* name);
  virtual TMV_Result EndElement(const char* prefix, const char* name);
  // Belongs between StartElement and any content; not checked.
  virtual TMV_Result Attribute(const char* prefix, const char* name, const char* value);
  virtual TMV_Result Text(const char* text);
  // The data as it is, except that a "]]>" in it is split across two
  // sections so that it cannot end the section early.
  virtual TMV_Result CdataSection(const char* data);
  // The text as it is, except that a space follows each "-" that another "-"
  // or the end of the text follows, since a comment cannot hold "--" or end
  // in "-".
  virtual TMV_Result Comment(const char* text);

  // Writes the byte as a hexadecimal character reference: "&#x", one or two
  // upper-case digits, ";".
  TMV_Result CharacterReference(uint8_t byte);

  uint32_t GetDepth() const { return m_depth; }

 private:
  enum class Escape { NONE, TEXT, ATTRIBUTE };

  // Starts an operation: clears the failure of the last one.
  void Begin() { m_result = TMV_SUCCESS; }
  void Write(const char* data, size_t count);
  void Write(const char* text);
  // Writes the text with the escaping and with U+FFFD for what XML does not
  // allow.
  void WriteEscaped(const char* text, Escape escape);
  void WriteName(const char* prefix, const char* name);
  void WriteLineAndIndentation();
  void CloseStartTag();

  TMV_OutputStream* m_stream = nullptr;  // not owned: the caller's
  TMV_String* m_text = nullptr;          // not owned: the caller's; used without a stream
  bool m_startTagOpen = false;           // "<name attributes" written, ">" not yet
  uint32_t m_depth = 0;                  // elements started and not ended
  uint32_t m_indentation;                // spaces per level
  TMV_String m_indentationText;          // spaces, grown 16 at a time
  bool m_textWritten = false;            // text since the last start or end tag
  bool m_shrinkEmpty;                    // "<a/>" for an element without content
  bool m_addDeclaration;                 // StartDocument writes the declaration
  TMV_Result m_result = TMV_SUCCESS;     // first failure of the current operation
};
