// Reads XML text into an element tree: device descriptions, SCPDs and the
// bodies of SOAP requests. A TMV_XmlTokenizer turns the bytes into events
// and this class builds the tree from them, resolving namespace declarations
// into the elements' namespace maps.
//
// Limits, which keep a hostile document from costing unbounded memory or
// deep recursion: at most MAX_DEPTH open elements, MAX_ELEMENTS elements in
// a document and MAX_ATTRIBUTES attributes (namespace declarations included)
// on one element, and, when its user sets them, at most so many nodes
// (SetMaxNodes) and so many bytes held by the tree and the tokenizer's
// collectors (SetMaxBytes); past any of them the parse fails with
// TMV_ERROR_INVALID_SYNTAX.
//
// Results of a parse:
//   TMV_ERROR_INVALID_SYNTAX          a byte that cannot stand where it is, a
//                                     bad character reference, a name that
//                                     begins with ":", a limit passed
//   TMV_ERROR_XML_TEXT_OUTSIDE_ROOT   text before the root, or after it when
//                                     another tag follows
//   TMV_ERROR_XML_TAG_MISMATCH        an end tag that does not name the open
//                                     element, or no element open
//   TMV_ERROR_XML_NO_ROOT             a whole parse without a finished root
//   TMV_ERROR_XML_MULTIPLE_ROOTS      a second root element
//   TMV_ERROR_OUT_OF_RANGE            a single token past 4 GiB
// Not guarded: a parser belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/xml/TMV_XmlElementNode.h"
#include "runtime/xml/TMV_XmlTokenizer.h"

class TMV_InputStream;

class TMV_XmlParser {
 public:
  static constexpr uint32_t MAX_DEPTH = 64;
  static constexpr uint32_t MAX_ELEMENTS = 10000;
  static constexpr uint32_t MAX_ATTRIBUTES = 256;
  // Bytes asked of a stream at a time.
  static constexpr uint32_t READ_SIZE = 1024;

  // With keepWhitespace clear, character data made only of blanks is dropped
  // inside elements; with it set (as everywhere in this system) the blanks
  // between elements become text nodes.
  explicit TMV_XmlParser(bool keepWhitespace = true);
  TMV_XmlParser(const TMV_XmlParser&) = delete;
  TMV_XmlParser& operator=(const TMV_XmlParser&) = delete;
  // Deletes a partly built tree; never a root already handed out.
  virtual ~TMV_XmlParser();

  // The most one document may hold at once; 0, the default, for no limit.
  // Counted are the tokenizer's collectors, which keep their storage from
  // one document to the next, and every node, attribute, namespace
  // declaration and text of the tree with the heap blocks they take (as
  // glibc rounds them on 64-bit systems, and each child's list node),
  // whatever the document's shape: many attributes, many small elements,
  // long names or long texts. Each block counts before it is taken, so the
  // limit holds at every moment: a collector that grows counts its old and
  // new storage together until the old is freed. Set it before a document
  // begins.
  void SetMaxBytes(uint64_t limit) { m_allowance.SetLimit(limit); }
  // The most the last document held at once so far, as counted for
  // SetMaxBytes: the least limit under which it reads as far.
  uint64_t GetBytesTaken() const { return m_allowance.GetPeak(); }
  // The most elements, attributes, namespace declarations and texts one
  // document may hold together; 0, the default, for no limit beyond
  // MAX_ELEMENTS and MAX_ATTRIBUTES. A document refused here costs less than
  // one refused by SetMaxBytes. Set it before a document begins.
  void SetMaxNodes(uint32_t limit) { m_maxNodes = limit; }

  // Parses the bytes. The tree out receives the finished root or null; the
  // caller owns that tree and deletes its root.
  //
  // A whole parse (incremental false) starts a new document and returns 0
  // with the tree, or a failure with no tree. An incremental parse continues
  // the document of the previous calls with the next piece and returns the
  // piece's result unchanged: the tree out holds a root when this piece
  // finished it.
  virtual TMV_Result Parse(const char* bytes, size_t size, TMV_XmlElementNode*& tree,
                           bool incremental = false);
  // The NUL-terminated text, without its NUL.
  virtual TMV_Result Parse(const char* text, TMV_XmlElementNode*& tree, bool incremental = false);
  // Reads the stream to its end, in pieces of at most READ_SIZE bytes. The
  // end of the stream is success; any other read failure is returned as it
  // is, and a read that makes no progress gives TMV_ERROR_INTERNAL.
  virtual TMV_Result Parse(TMV_InputStream& stream, TMV_XmlElementNode*& tree,
                           bool incremental = false);
  // The same, reading at most size bytes when size is not 0; size then
  // receives the number of bytes read.
  virtual TMV_Result Parse(TMV_InputStream& stream, uint64_t& size, TMV_XmlElementNode*& tree,
                           bool incremental = false);

  // ---- Events from the tokenizer ----
  // Names and texts come counted and NUL-terminated.

  TMV_Result OnStartElement(const char* name, size_t length);
  TMV_Result OnElementAttribute(const char* name, size_t nameLength, const char* value,
                                size_t valueLength);
  TMV_Result OnEndElement(const char* name, size_t length);
  // The "/>" of an empty-element tag: closes the open element without a name
  // test.
  TMV_Result OnEmptyElementEnd();
  TMV_Result OnCharacterData(const char* text, size_t length);

 private:
  // Forgets the document: deletes the partly built tree and resets the
  // tokenizer and the counts.
  void Reset();
  // Deletes the tree that the open element belongs to.
  void DeletePartialTree();
  TMV_Result CloseCurrentElement();
  // Counts one more node of the document: whether it stays within the
  // limit.
  bool CountNode() { return m_maxNodes == 0 || ++m_nodeCount <= m_maxNodes; }
  // Ends a parse: hands out the root or reports why there is none.
  TMV_Result Finish(TMV_Result result, TMV_XmlElementNode*& tree, bool incremental);

  TMV_XmlTokenizer m_tokenizer;
  // Shared with the tokenizer's collectors.
  TMV_XmlByteAllowance m_allowance;
  // Set when the root's end tag is read; handed to the caller by the call
  // that read it, never owned.
  TMV_XmlElementNode* m_finishedRoot = nullptr;
  // Whether this document's root has ended, in this call or an earlier
  // incremental one: any further element is a second root.
  bool m_rootFinished = false;
  // The innermost open element, null outside the root. Owned through its
  // topmost ancestor, the partly built tree.
  TMV_XmlElementNode* m_current = nullptr;
  bool m_keepWhitespace;
  uint32_t m_depth = 0;           // open elements
  uint32_t m_elementCount = 0;    // elements started in this document
  uint32_t m_attributeCount = 0;  // attributes of the open element so far
  uint32_t m_maxNodes = 0;        // 0: no limit
  uint32_t m_nodeCount = 0;       // nodes of this document so far
};
