/*
 * Tests the XML parser by parsing table rows three ways and requiring the same result and tree
 * from each: the whole text, a stream fed in every way EverySplit yields, and two incremental
 * pieces split at every byte position. Dump turns a tree into a compact string, so trees compare
 * as text, and CheckRows drives the three ways for each Row. Further tests cover the limits on
 * nesting, elements, attributes, bytes and nodes, the heap a parse holds, reuse of one parser
 * across documents, incremental feeding and stream reads.
 */
#include "runtime/xml/TMV_XmlParser.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/streams/TMV_InputStream.h"
#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/tests/support/HeapPeak.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

using quorbel_test::kEveryCut;
using quorbel_test::TestInputStream;

// A compact picture of a tree: the qualified name, then "(...)" with the
// attributes and namespace declarations, then "[...]" with the children;
// texts in double quotes with control bytes escaped.
std::string Dump(const TMV_XmlNode* node) {
  // A null tree dumps as "(null)", which is what every failed parse is expected to produce.
  if (node == nullptr) return "(null)";
  // Line breaks and tabs become backslash escapes, and quotes and backslashes get a leading
  // backslash, so a quote inside a text cannot be mistaken for its end. All other bytes, including
  // those above 127, are copied unchanged.
  if (const TMV_XmlTextNode* text = node->AsTextNode()) {
    std::string out = "\"";
    for (const char* p = text->GetText().GetChars(); *p != '\0'; ++p) {
      unsigned char byte = static_cast<unsigned char>(*p);
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else if (byte == '"' || byte == '\\') {
        out += '\\';
        out += *p;
      } else {
        out += *p;
      }
    }
    return out + "\"";
  }
  // Any node that is not text is read as an element here.
  const TMV_XmlElementNode* element = node->AsElementNode();
  // The qualified name is prefix, colon and tag, or just the tag when the prefix is empty.
  std::string out = element->GetPrefix().GetChars();
  if (!out.empty()) out += ":";
  out += element->GetTag().GetChars();
  std::string attributes;
  // Attributes come first in their stored order, then the declarations from the namespace map. So
  // "<a xmlns="d" x="1" xmlns:q='e'/>" dumps as "a(x=1 xmlns=d xmlns:q=e)", whatever the order in
  // the source.
  for (const TMV_XmlAttribute* attribute : element->GetAttributes()) {
    if (!attributes.empty()) attributes += " ";
    if (!attribute->GetPrefix().IsEmpty()) {
      attributes += std::string(attribute->GetPrefix().GetChars()) + ":";
    }
    attributes +=
        std::string(attribute->GetName().GetChars()) + "=" + attribute->GetValue().GetChars();
  }
  // The map may be null, and then no declarations are written.
  if (element->GetNamespaceMap() != nullptr) {
    for (const auto* entry : element->GetNamespaceMap()->GetEntries()) {
      if (!attributes.empty()) attributes += " ";
      attributes += "xmlns";
      if (!entry->GetPrefix().IsEmpty())
        attributes += std::string(":") + entry->GetPrefix().GetChars();
      attributes += std::string("=") + entry->GetUri().GetChars();
    }
  }
  // Parentheses and brackets appear only when they have content, so "<a></a>" and "<a/>" both dump
  // as "a".
  if (!attributes.empty()) out += "(" + attributes + ")";
  if (element->GetChildren().GetItemCount() != 0) {
    out += "[";
    bool first = true;
    for (const TMV_XmlNode* child : element->GetChildren()) {
      if (!first) out += ",";
      first = false;
      out += Dump(child);
    }
    out += "]";
  }
  return out;
}

// The result of one parse and the dump of its tree, which is "(null)" when no tree came back.
struct Outcome {
  TMV_Result result;
  std::string tree;
};

// Parses the input as one complete, non-incremental document of the given length.
Outcome ParseWhole(const std::string& input, bool keepWhitespace = true) {
  TMV_XmlParser parser(keepWhitespace);
  // The out pointer starts as a non-null dummy, so the check below can tell whether a failing
  // Parse really cleared it. On success, Parse is expected to have replaced it with the root.
  TMV_XmlElementNode* tree = reinterpret_cast<TMV_XmlElementNode*>(&parser);  // must be cleared
  TMV_Result result = parser.Parse(input.data(), input.size(), tree, false);
  Outcome outcome{result, Dump(tree)};
  // On failure the out pointer must be null. On success, the dump taken above already holds the
  // tree, which is then freed.
  if (result != TMV_SUCCESS) {
    EXPECT_EQ(nullptr, tree);
  }
  delete tree;
  return outcome;
}

// Feeds the input in two incremental pieces split at the position and
// gathers what a whole parse would report: the first failure, the tree
// whichever piece finished it, and no root when neither did.
Outcome ParseIncrementallySplit(const std::string& input, size_t split, bool keepWhitespace) {
  TMV_XmlParser parser(keepWhitespace);
  TMV_Result result = TMV_SUCCESS;
  TMV_XmlElementNode* root = nullptr;
  // Piece one is [0, split) and piece two is the rest. A split of 0 or of the full size leaves one
  // piece empty: "<a/>" split at 0 feeds "" and then "<a/>".
  const size_t starts[2] = {0, split};
  const size_t sizes[2] = {split, input.size() - split};
  for (int piece = 0; piece < 2; ++piece) {
    TMV_XmlElementNode* tree = nullptr;
    // The last argument true marks the call as a continuation of the same document, so the parser
    // keeps its state from one piece to the next.
    TMV_Result pieceResult = parser.Parse(input.data() + starts[piece], sizes[piece], tree, true);
    if (tree != nullptr) {
      // The root must come out of at most one of the two pieces.
      EXPECT_EQ(nullptr, root) << "two roots handed out";
      root = tree;
    }
    if (pieceResult != TMV_SUCCESS) {
      result = pieceResult;
      // Stop at the first failure, as a whole parse would. A root handed out before it is still
      // freed below.
      break;
    }
  }
  // Two successful pieces without a root count as TMV_ERROR_XML_NO_ROOT, the code a whole parse of
  // "<a>" or "" gives, so the outcomes compare directly.
  if (result == TMV_SUCCESS && root == nullptr) result = TMV_ERROR_XML_NO_ROOT;
  // A failed outcome dumps as "(null)" even if a root was handed out before the failure, which
  // matches what ParseWhole reports.
  Outcome outcome{result, result == TMV_SUCCESS ? Dump(root) : "(null)"};
  delete root;
  return outcome;
}

// Parses the bytes a feed delivers through an input stream, which is owned here and freed when the
// call ends.
Outcome ParseStream(const quorbel_test::Feed& feed, bool keepWhitespace) {
  TMV_XmlParser parser(keepWhitespace);
  std::unique_ptr<TestInputStream> stream(feed.NewSource());
  TMV_XmlElementNode* tree = nullptr;
  // A size of 0 lets the parse read the stream to its end. The stream test below shows the number
  // of bytes read coming back in it.
  uint64_t size = 0;
  TMV_Result result = parser.Parse(*stream, size, tree);
  Outcome outcome{result, Dump(tree)};
  delete tree;
  return outcome;
}

// One table case: the source line for traces, the input, the expected result and, on success, the
// expected dump.
struct Row {
  int line;
  std::string input;
  TMV_Result result;
  std::string tree;  // for success
  // False drops texts that hold only whitespace, as the content rows with false show.
  bool keepWhitespace = true;
  // Whether a document cut here ends inside a character, which only a whole
  // parse (of a text or a stream) can tell, not incremental pieces.
  bool cutCharacter = false;
};

// For each row, the whole parse must give the expected result and dump. Every stream feed and
// every two-piece split must then agree with that whole parse rather than with the row.
void CheckRows(const Row* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.line);
    Outcome whole = ParseWhole(row.input, row.keepWhitespace);
    EXPECT_EQ(row.result, whole.result) << TMV_ResultName(whole.result);
    EXPECT_EQ(row.result == TMV_SUCCESS ? row.tree : "(null)", whole.tree);
    // Each feed from EverySplit, read through a stream, must match the whole parse in both result
    // and dump.
    for (const quorbel_test::Feed& feed : quorbel_test::EverySplit(row.input, kEveryCut)) {
      SCOPED_TRACE(feed.Name());
      Outcome streamed = ParseStream(feed, row.keepWhitespace);
      EXPECT_EQ(whole.result, streamed.result) << TMV_ResultName(streamed.result);
      EXPECT_EQ(whole.tree, streamed.tree);
      // The first mismatch ends the check, so one difference is not reported again for every cut.
      if (::testing::Test::HasFailure()) return;
    }
    // Rows that end inside a character still get the whole parse and every stream feed above. Only
    // the two-piece splits are skipped.
    if (row.cutCharacter) continue;
    // split runs up to input.size() inclusive, so both "everything in the first piece" and
    // "everything in the second piece" are fed.
    for (size_t split = 0; split <= row.input.size(); ++split) {
      SCOPED_TRACE("split at " + std::to_string(split));
      Outcome pieces = ParseIncrementallySplit(row.input, split, row.keepWhitespace);
      EXPECT_EQ(whole.result, pieces.result) << TMV_ResultName(pieces.result);
      EXPECT_EQ(whole.tree, pieces.tree);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The sizeof division counts the elements, so the argument must be an array, not a pointer.
#define CHECK_ROWS(rows) CheckRows(rows, sizeof(rows) / sizeof(rows[0]))

// Nested(2) gives "<e><e></e></e>": depth start tags, then as many end tags.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

TEST(XmlParserDocument, reads_roots_prologs_and_their_failures) {
  // Rows at the document level. Whitespace, the XML declaration, DOCTYPE and other declarations,
  // and comments before and after the root are passed over. A leading three-byte mark is accepted,
  // but only its first one or two bytes are refused. Text is a syntax error when nothing comes
  // before it. After a comment, or between roots, it gives TMV_ERROR_XML_TEXT_OUTSIDE_ROOT
  // instead. An unclosed root, an empty input or a lone "<" give no root. A comment left open
  // after a complete root still succeeds.
  const Row rows[] = {
      {__LINE__, "<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<a></a>", TMV_SUCCESS, "a"},
      {__LINE__, "<a>x</a>", TMV_SUCCESS, "a[\"x\"]"},
      {__LINE__, " \r\n\t<a/> \n", TMV_SUCCESS, "a"},
      {__LINE__, "\xEF\xBB\xBF<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "\xEF<a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "\xEF\xBB<a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<?xml version='1.0' encoding='utf-8'?>\n<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<!DOCTYPE a [<!ENTITY e \"v\">]>\n<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<!DOCTYPE a [ ] x><a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<!ELEMENT x ANY>\n<a/>", TMV_SUCCESS, "a"},
      {__LINE__, "<!-- first -->\n<a/><!-- last -->\n", TMV_SUCCESS, "a"},
      {__LINE__, "<!>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "x<a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<!-- c -->x<a/>", TMV_ERROR_XML_TEXT_OUTSIDE_ROOT, ""},
      {__LINE__, "<a/>x<b/>", TMV_ERROR_XML_TEXT_OUTSIDE_ROOT, ""},
      // Text after the root is only looked at when another tag follows.
      {__LINE__, "<a/>trailing", TMV_SUCCESS, "a"},
      {__LINE__, "<a>x</b>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "<a><b></a>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "</a>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "<a/><b/>", TMV_ERROR_XML_MULTIPLE_ROOTS, ""},
      {__LINE__, "<a/><b></b>", TMV_ERROR_XML_MULTIPLE_ROOTS, ""},
      {__LINE__, "<a>", TMV_ERROR_XML_NO_ROOT, ""},
      {__LINE__, "", TMV_ERROR_XML_NO_ROOT, ""},
      {__LINE__, "  \r\n", TMV_ERROR_XML_NO_ROOT, ""},
      {__LINE__, "<?xml version=\"1.0\"?>", TMV_ERROR_XML_NO_ROOT, ""},
      {__LINE__, "<a/><!-- unclosed", TMV_SUCCESS, "a"},
      {__LINE__, "<", TMV_ERROR_XML_NO_ROOT, ""},
      {__LINE__, "< a/>", TMV_ERROR_INVALID_SYNTAX, ""},
  };
  CHECK_ROWS(rows);
}

TEST(XmlParserContent, joins_text_sections_and_references_between_tags) {
  // Content rows. Character references, decimal or hex with a lowercase x, with hex digits in
  // either case and with leading zeros, become UTF-8. The five predefined entities are replaced.
  // CDATA is copied raw up to the first "]]>". Comments and processing instructions vanish, and
  // the texts around them join into one. Every CR LF or lone CR becomes LF. With whitespace not
  // kept, blank-only texts go but " x " stays. A "--" inside a comment, an unterminated reference,
  // a bad digit or an uppercase X is a syntax error.
  const Row rows[] = {
      {__LINE__, "<a>&lt;&#65;&#x42;&#x20AC;</a>", TMV_SUCCESS, "a[\"<AB\xE2\x82\xAC\"]"},
      {__LINE__, "<a>&gt;&amp;&quot;&apos;</a>", TMV_SUCCESS, "a[\">&\\\"'\"]"},
      {__LINE__, "<a>&#x1F600;&#128512;</a>", TMV_SUCCESS,
       "a[\"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\"]"},
      {__LINE__, "<a>&#x0000000041;</a>", TMV_SUCCESS, "a[\"A\"]"},
      {__LINE__, "<a>&#9;&#10;&#13;</a>", TMV_SUCCESS, "a[\"\\t\\n\\r\"]"},
      {__LINE__, "<a>&#xaBc;</a>", TMV_SUCCESS, "a[\"\xE0\xAA\xBC\"]"},
      // Names other than the predefined ones are kept as text.
      {__LINE__, "<a>&foo;&;</a>", TMV_SUCCESS, "a[\"foo\"]"},
      {__LINE__, "<a><![CDATA[a]]]></a>", TMV_SUCCESS, "a[\"a]\"]"},
      {__LINE__, "<a><![CDATA[x]y]]></a>", TMV_SUCCESS, "a[\"x]y\"]"},
      {__LINE__, "<a><![CDATA[x]]y]]]]></a>", TMV_SUCCESS, "a[\"x]]y]]\"]"},
      {__LINE__, "<a><![CDATA[<b>&amp;</b>]]></a>", TMV_SUCCESS, "a[\"<b>&amp;</b>\"]"},
      {__LINE__, "<a>x<![CDATA[y]]>z</a>", TMV_SUCCESS, "a[\"xyz\"]"},
      {__LINE__, "<a>x<!-- - c -->y</a>", TMV_SUCCESS, "a[\"xy\"]"},
      {__LINE__, "<a><!-- a -- b --></a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>x<?pi data?>y</a>", TMV_SUCCESS, "a[\"xy\"]"},
      {__LINE__,
       "<a><?pi a?b ?"
       "?>t</a>",
       TMV_SUCCESS, "a[\"t\"]"},
      {__LINE__, "<a>1\r\n2\r3\n4\r</a>", TMV_SUCCESS, "a[\"1\\n2\\n3\\n4\\n\"]"},
      {__LINE__, "<a>\r\r\n\n</a>", TMV_SUCCESS, "a[\"\\n\\n\\n\"]"},
      {__LINE__, "<a>]]> > ' \"</a>", TMV_SUCCESS, "a[\"]]> > ' \\\"\"]"},
      {__LINE__, "<a>caf\xC3\xA9</a>", TMV_SUCCESS, "a[\"caf\xC3\xA9\"]"},
      {__LINE__, "<a>\x7F</a>", TMV_SUCCESS, "a[\"\x7F\"]"},
      {__LINE__, "<a> <b/> x </a>", TMV_SUCCESS, "a[\" \",b,\" x \"]"},
      {__LINE__, "<a> <b/> x </a>", TMV_SUCCESS, "a[b,\" x \"]", false},
      {__LINE__, "<a>\n  <b>1</b>\n</a>", TMV_SUCCESS, "a[\"\\n  \",b[\"1\"],\"\\n\"]"},
      {__LINE__, "<a>\n  <b>1</b>\n</a>", TMV_SUCCESS, "a[b[\"1\"]]", false},
      {__LINE__, "<a>&lt</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#1a;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#X41;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#x4G;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
  };
  CHECK_ROWS(rows);
}

TEST(XmlParserRefusals, refuse_characters_that_xml_does_not_allow) {
  // Refusal rows, all syntax errors. References to code points XML excludes, to surrogates, to
  // values past the Unicode range, or too long to fit. Raw control bytes in text, values,
  // comments, CDATA, processing instructions and after the root, including a raw NUL. Malformed
  // UTF-8, and a non-ASCII character in a tag name. A multibyte sequence cut short at the very end
  // is refused only by the whole and streamed parses, so that row sets cutCharacter. A complete
  // one after the root is accepted.
  const Row rows[] = {
      {__LINE__, "<a>&#0;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#1;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#x1F;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#xD800;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#xDFFF;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#xFFFE;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#xFFFF;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#x110000;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#1114112;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#x;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#99999999999999;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>&#x100000000041;</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a v='&#0;'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a v='&#xFFFF;'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, std::string("<a>x\0y</a>", 10), TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, std::string("<a/>\0", 5), TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x01</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x08</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x0B</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x0C</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x1F</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a v='\x1B'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a><!--\x02--></a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a><![CDATA[\x03]]></a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<?pi \x04?><a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a/>\x05", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xC3</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\x80</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xC0\xAF</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xE0\x80\xAF</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xED\xA0\x80</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xEF\xBF\xBE</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xF4\x90\x80\x80</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a>\xF8\x88\x80\x80\x80</a>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a v='\xFF'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a\xC3\xA9/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a/><!--\xE2\x82-->", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a/>\xE2\x82", TMV_ERROR_INVALID_SYNTAX, "", true, true},
      {__LINE__, "<a/>\xC3\xA9", TMV_SUCCESS, "a"},
  };
  CHECK_ROWS(rows);
}

TEST(XmlParserAttributes, are_normalised_unescaped_and_kept_in_order) {
  // Attribute rows. A tab, or a CR LF, in a value becomes one space, while a reference to a line
  // feed stays a line feed, so "\tx\r\ny&#10;z" gives " x y\nz". Either quote may enclose the
  // other, a repeated name is kept twice in order, and ">" is allowed in a value. These are syntax
  // errors: a name without a value, an unquoted value, a raw "<" or a lone "&" in a value, a "/"
  // apart from its ">", and a missing name.
  const Row rows[] = {
      {__LINE__, "<a v='\tx\r\ny&#10;z'/>", TMV_SUCCESS, "a(v= x y\nz)"},
      {__LINE__, "<a v=\"it's\" w='say \"hi\"'/>", TMV_SUCCESS, "a(v=it's w=say \"hi\")"},
      {__LINE__, "<a v='&quot;&amp;&lt;&#x20AC;'/>", TMV_SUCCESS, "a(v=\"&<\xE2\x82\xAC)"},
      {__LINE__, "<a v='>'/>", TMV_SUCCESS, "a(v=>)"},
      {__LINE__, "<a v=''/>", TMV_SUCCESS, "a(v=)"},
      {__LINE__, "<a b = 'c' />", TMV_SUCCESS, "a(b=c)"},
      {__LINE__, "<a x='1'y='2'></a >", TMV_SUCCESS, "a(x=1 y=2)"},
      {__LINE__, "<a x='1' x='2'/>", TMV_SUCCESS, "a(x=1 x=2)"},
      {__LINE__, "<a s:x='1' a:b:c='2'/>", TMV_SUCCESS, "a(s:x=1 a:b:c=2)"},
      // Blanks inside an attribute name are passed over.
      {__LINE__, "<a x y='1'/>", TMV_SUCCESS, "a(xy=1)"},
      {__LINE__, "<a x/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a x=1/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a x='<'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a x='&'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a x='1' / >", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a =''/>", TMV_ERROR_INVALID_SYNTAX, ""},
  };
  CHECK_ROWS(rows);
}

TEST(XmlParserNamespaces, declarations_go_into_the_namespace_map) {
  // Namespace rows. xmlns and xmlns:p go into the namespace map, not the attribute list, and a
  // redeclared prefix keeps its last URI. "xmlnsx" is an ordinary attribute. An end tag must
  // repeat the prefix as well as the tag. A name may hold several colons or end in one, but a name
  // that begins with a colon is a syntax error.
  const Row rows[] = {
      {__LINE__, "<p:a xmlns:p=\"u\"/>", TMV_SUCCESS, "p:a(xmlns:p=u)"},
      {__LINE__, "<a xmlns=\"d\" x=\"1\" xmlns:q='e'/>", TMV_SUCCESS, "a(x=1 xmlns=d xmlns:q=e)"},
      {__LINE__, "<a xmlns:p='1' xmlns:p='2'/>", TMV_SUCCESS, "a(xmlns:p=2)"},
      {__LINE__, "<a xmlnsx='1'/>", TMV_SUCCESS, "a(xmlnsx=1)"},
      {__LINE__, "<p:a></a>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "<a></p:a>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "<p:a></q:a>", TMV_ERROR_XML_TAG_MISMATCH, ""},
      {__LINE__, "<p:a></p:a >", TMV_SUCCESS, "p:a"},
      {__LINE__, "<a:b:c></a:b:c>", TMV_SUCCESS, "a:b:c"},
      {__LINE__, "<a: b:=''/>", TMV_SUCCESS, "a:(b:=)"},
      {__LINE__, "<:a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<::a/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a :xmlns='u'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a :b:c='u'/>", TMV_ERROR_INVALID_SYNTAX, ""},
      {__LINE__, "<a:b:c></a:b>", TMV_ERROR_XML_TAG_MISMATCH, ""},
  };
  CHECK_ROWS(rows);

  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  ASSERT_EQ(TMV_SUCCESS, parser.Parse("<s:Envelope xmlns:s='urn:s'><s:Body><u:Play xmlns:u='urn:u'>"
                                      "<InstanceID>0</InstanceID></u:Play></s:Body></s:Envelope>",
                                      tree));
  // GetChild matches the local name together with a namespace URI: "Body" is found under "urn:s",
  // while "Play" needs "urn:u", which is declared on that element itself.
  TMV_XmlElementNode* body = tree->GetChild("Body", "urn:s");
  ASSERT_NE(nullptr, body);
  TMV_XmlElementNode* play = body->GetChild("Play", "urn:u");
  ASSERT_NE(nullptr, play);
  // InstanceID has no prefix and no default namespace is declared, so it is looked up by name
  // alone.
  ASSERT_NE(nullptr, play->GetChild("InstanceID"));
  EXPECT_STREQ("0", play->GetChild("InstanceID")->GetText()->GetChars());
  // Body's namespace parent is the root element above it.
  EXPECT_EQ(tree, body->GetNamespaceParent());
  delete tree;
}

TEST(XmlParserLimits, nesting_is_limited_to_64_levels) {
  std::string deepest = "e";
  // Wrapping the innermost "e" 63 times gives the dump of 64 nested elements, the deepest nesting
  // the limit allows.
  for (int i = 1; i < 64; ++i) deepest = "e[" + deepest + "]";
  const Row rows[] = {
      {__LINE__, Nested(64), TMV_SUCCESS, deepest},
      {__LINE__, Nested(65), TMV_ERROR_INVALID_SYNTAX, ""},
  };
  CHECK_ROWS(rows);
  // A flood of start tags fails at the limit instead of growing a tree.
  std::string flood;
  // The flood has no end tags, so without the depth limit it would end as TMV_ERROR_XML_NO_ROOT.
  // The expected syntax error shows that the limit stops it first.
  for (int i = 0; i < 100000; ++i) flood += "<e>";
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, ParseWhole(flood).result);
}

TEST(XmlParserLimits, a_document_holds_at_most_10000_elements) {
  // document(n) is a root holding n - 1 empty children, n elements in all.
  auto document = [](int elements) {
    std::string text = "<r>";
    for (int i = 1; i < elements; ++i) text += "<e/>";
    return text + "</r>";
  };
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  std::string most = document(10000);
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(most.c_str(), tree));
  // The root is one of the 10000 elements, which leaves 9999 children.
  EXPECT_EQ(9999, tree->GetChildren().GetItemCount());
  delete tree;
  std::string tooMany = document(10001);
  // The failed parse sets the out pointer to null, although it still held the address of the tree
  // deleted just before.
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, parser.Parse(tooMany.c_str(), tree));
  EXPECT_EQ(nullptr, tree);
  // The count is per document: the parser reads the next one afresh.
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(most.c_str(), tree));
  delete tree;
}

TEST(XmlParserLimits, an_element_holds_at_most_256_attributes_declarations_included) {
  // Declarations are written before the ordinary attributes. The child b, with its one attribute,
  // shows that the count is kept per element.
  auto element = [](int attributes, int declarations) {
    std::string text = "<a";
    for (int i = 0; i < declarations; ++i) text += " xmlns:p" + std::to_string(i) + "='u'";
    for (int i = 0; i < attributes; ++i) text += " x" + std::to_string(i) + "='v'";
    return text + "><b x='1'/></a>";
  };
  // 256 ordinary attributes, or 250 plus 6 declarations, reach the limit exactly. One more of
  // either kind is refused, so declarations count together with attributes.
  EXPECT_EQ(TMV_SUCCESS, ParseWhole(element(256, 0)).result);
  EXPECT_EQ(TMV_SUCCESS, ParseWhole(element(250, 6)).result);
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, ParseWhole(element(257, 0)).result);
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, ParseWhole(element(250, 7)).result);
}

std::string Repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// A document for the byte-limit tests, with its source line for traces.
struct ShapeRow {
  int line;
  std::string input;
};

// Documents of every shape that makes a tree large for its bytes.
std::vector<ShapeRow> ByteLimitShapes() {
  std::string attributes;
  // 250 empty attributes per element, under the 256 attribute limit.
  for (int i = 0; i < 250; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
  std::string declarations;
  for (int i = 0; i < 200; ++i) {
    // 200 prefixed declarations, each with its own URI.
    declarations += " xmlns:p" + std::to_string(i) + "=\"urn:x-" + std::to_string(i) + "\"";
  }
  // One prefix declared again and again, each URI just longer than twice
  // the one before.
  std::string redeclarations;
  for (const size_t length : {1000, 1001, 2001, 4001, 8001, 16001, 32001}) {
    redeclarations += " xmlns:p=\"" + std::string(length, 'u') + "\"";
  }
  // A 20000-byte name, used below for an element, a prefix, an attribute and an entity reference.
  const std::string longName(20000, 'n');
  return {
      // Empty attributes: a tree about twelve times the document.
      {__LINE__, "<r>" + Repeat("<e" + attributes + "/>", 20) + "</r>"},
      // Tiny elements, up to the element limit.
      {__LINE__, "<r>" + Repeat("<a/>", 9999) + "</r>"},
      {__LINE__, "<r>" + Repeat("<a>x</a>", 5000) + "</r>"},
      // Namespace declarations, prefixed and default, and redeclared.
      {__LINE__, "<r" + declarations + " xmlns=\"urn:d\">" +
                     Repeat("<p1:e" + declarations + "/>", 5) + "</r>"},
      {__LINE__, "<p:r" + redeclarations + "/>"},
      // Long names of elements, prefixes and attributes.
      {__LINE__, "<" + longName + " " + longName + ":" + longName + "=\"v\"></" + longName + ">"},
      // Long texts, plain, in CDATA and from references, and long values.
      {__LINE__, "<r>" + std::string(150000, 't') + "</r>"},
      {__LINE__, "<r><![CDATA[" + std::string(70000, 'c') + "]]></r>"},
      {__LINE__, "<r>" + Repeat("&lt;b&gt;", 20000) + "&" + longName + ";</r>"},
      {__LINE__, "<r v=\"" + std::string(100000, 'v') + "\" w='&#x41;'/>"},
      // A SOAP request of this system's largest kind: 64 KiB of escaped
      // metadata in one text.
      {__LINE__,
       "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
       "<u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
       "<InstanceID>0</InstanceID><CurrentURI>http://h/a.mp4</CurrentURI><CurrentURIMetaData>" +
           Repeat("&lt;upnp:actor&gt;A. Actor&lt;/upnp:actor&gt;", 2048) +
           "</CurrentURIMetaData></u:SetAVTransportURI></s:Body></s:Envelope>"},
  };
}

// What the unlimited parse of the input took, as counted for SetMaxBytes.
uint64_t BytesTaken(const std::string& input) {
  // A parser with no byte limit set. What it counts is the exact limit the shape needs.
  TMV_XmlParser unlimited;
  TMV_XmlElementNode* tree = nullptr;
  EXPECT_EQ(TMV_SUCCESS, unlimited.Parse(input.data(), input.size(), tree));
  delete tree;
  return unlimited.GetBytesTaken();
}

// Each shape read at exactly the bytes it takes and refused one byte
// below, whether it comes whole or from a stream in pieces.
TEST(XmlParserLimits, a_document_holds_at_most_the_bytes_given_whatever_its_shape) {
  for (const ShapeRow& row : ByteLimitShapes()) {
    SCOPED_TRACE(row.line);
    TMV_XmlParser unlimited;
    TMV_XmlElementNode* tree = nullptr;
    ASSERT_EQ(TMV_SUCCESS, unlimited.Parse(row.input.data(), row.input.size(), tree));
    const std::string dump = Dump(tree);
    delete tree;
    // GetBytesTaken is the amount the limit is compared with, so using it as the limit must just
    // succeed.
    const uint64_t taken = unlimited.GetBytesTaken();
    // Never less than the characters the tree keeps, nor than one heap
    // block per node.
    EXPECT_GT(taken, row.input.size() / 3);
    // At taken, the parse succeeds with the same dump. One byte less, it fails with no tree, both
    // on the whole text and from a memory stream.
    for (const uint64_t limit : {taken, taken - 1}) {
      SCOPED_TRACE(limit);
      const TMV_Result expected = limit == taken ? TMV_SUCCESS : TMV_ERROR_INVALID_SYNTAX;
      TMV_XmlParser whole;
      whole.SetMaxBytes(limit);
      ASSERT_EQ(expected, whole.Parse(row.input.data(), row.input.size(), tree));
      EXPECT_EQ(expected == TMV_SUCCESS ? dump : "(null)", Dump(tree));
      // The count never passes the limit, even when the parse is refused.
      EXPECT_LE(whole.GetBytesTaken(), limit);
      delete tree;

      TMV_XmlParser streamed;
      streamed.SetMaxBytes(limit);
      // TMV_MemoryStream takes a 32-bit size. The largest shape is only a few hundred kilobytes.
      TMV_MemoryStream stream(row.input.data(), static_cast<uint32_t>(row.input.size()));
      ASSERT_EQ(expected, streamed.Parse(stream, tree));
      EXPECT_EQ(expected == TMV_SUCCESS ? dump : "(null)", Dump(tree));
      delete tree;
    }
  }
}

// A document and the number of nodes it holds, root included.
struct NodeRow {
  int line;
  std::string input;
  uint32_t nodes;
};

// Elements, attributes, namespace declarations and texts: each document is
// the root and the nodes of its kind.
std::vector<NodeRow> NodeLimitShapes() {
  auto attributes = [](int count, const char* name) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " " + std::string(name) + std::to_string(i) + "=''";
    return text;
  };
  // Counts: 99 children, 99 attributes or 99 declarations, plus the root, make 100. 40 elements,
  // each with one text inside or one blank text before it, plus the root, make 81. The last row is
  // 1 root + 20 attributes + 20 elements + 20 attributes x + 20 texts = 81.
  return {
      {__LINE__, "<r>" + Repeat("<a/>", 99) + "</r>", 100},
      {__LINE__, "<r" + attributes(99, "a") + "/>", 100},
      {__LINE__, "<r" + attributes(99, "xmlns:p") + "/>", 100},
      {__LINE__, "<r>" + Repeat("<a>t</a>", 40) + "</r>", 81},
      // Blanks between elements are texts too when whitespace is kept.
      {__LINE__, "<r>" + Repeat(" <a/>", 40) + "</r>", 81},
      {__LINE__, "<r" + attributes(20, "a") + ">" + Repeat("<a x='1'>t</a>", 20) + "</r>", 81},
  };
}

// Every kind of node counts, each at the limit and one past it.
TEST(XmlParserLimits, a_document_holds_at_most_the_nodes_given) {
  for (const NodeRow& row : NodeLimitShapes()) {
    SCOPED_TRACE(row.line);
    // At the exact count the parse succeeds, and one below it fails. row.nodes is at least 81, so
    // the subtraction does not wrap.
    for (const uint32_t limit : {row.nodes, row.nodes - 1}) {
      SCOPED_TRACE(limit);
      TMV_XmlParser parser;
      parser.SetMaxNodes(limit);
      TMV_XmlElementNode* tree = nullptr;
      EXPECT_EQ(limit == row.nodes ? TMV_SUCCESS : TMV_ERROR_INVALID_SYNTAX,
                parser.Parse(row.input.data(), row.input.size(), tree));
      delete tree;
      // Counted afresh for the next document.
      EXPECT_EQ(limit == row.nodes ? TMV_SUCCESS : TMV_ERROR_INVALID_SYNTAX,
                parser.Parse(row.input.data(), row.input.size(), tree));
      delete tree;
    }
  }
}

// The limits hold at every moment of a parse, not only at its end: the
// heap it holds, measured block by block while it runs (each block as
// glibc's heap takes it), never passes the bytes given, also while a buffer
// grows and holds its old and new storage at once. Only the parse runs
// while it is measured: parser and stream are made before, the tree freed
// after. Every shape above, at the bytes it takes and one below, whole and
// from a stream in pieces; and a long name as request bodies bring it, in
// pieces of 1 KiB, with the device's limits for them (256 KiB, 1,024 nodes).
TEST(XmlParserLimits, the_heap_a_parse_holds_never_passes_the_bytes_given) {
  if (!quorbel_test::CanMeasureHeap()) {
    GTEST_SKIP() << "only a sanitizer's allocator hooks see every allocation of the parse";
  }
  // An input and the byte and node limits to set before its measured parse.
  struct Case {
    int line;
    std::string input;
    uint64_t bytes;
    uint32_t nodes;
  };
  std::vector<Case> cases;
  for (const ShapeRow& row : ByteLimitShapes()) {
    // Each shape at the bytes it takes and one byte below, as in the byte-limit test.
    const uint64_t taken = BytesTaken(row.input);
    cases.push_back({row.line, row.input, taken, 0});
    cases.push_back({row.line, row.input, taken - 1, 0});
  }
  for (const NodeRow& row : NodeLimitShapes()) {
    const uint64_t taken = BytesTaken(row.input);
    cases.push_back({row.line, row.input, taken, row.nodes});
    cases.push_back({row.line, row.input, taken - 1, row.nodes});
  }
  const std::string longName = "<" + std::string(200000, 'n') + "/>";
  cases.push_back({__LINE__, longName, 262144, 1024});
  // A limit that the name's grown storage fits alone, but not beside the
  // old one.
  cases.push_back({__LINE__, longName, 327680, 1024});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.bytes);
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(streamed ? "streamed" : "whole");
      TMV_XmlParser parser;
      parser.SetMaxBytes(c.bytes);
      parser.SetMaxNodes(c.nodes);
      TMV_MemoryStream stream(c.input.data(), static_cast<uint32_t>(c.input.size()));
      TMV_XmlElementNode* tree = nullptr;
      TMV_Result result = TMV_SUCCESS;
      const quorbel_test::HeapPeak peak = quorbel_test::MeasureHeapPeak([&] {
        result = streamed ? parser.Parse(stream, tree)
                          : parser.Parse(c.input.data(), c.input.size(), tree);
      });
      // The tree is freed whether or not the parse succeeded. A refused parse leaves it null.
      delete tree;
      ASSERT_TRUE(peak.complete);
      // The peak is checked against the limit whatever the result, so a refused parse must stay
      // under it too. The result name is printed to tell the two cases apart.
      EXPECT_LE(peak.bytes, c.bytes) << TMV_ResultName(result);
      EXPECT_LE(parser.GetBytesTaken(), c.bytes);
    }
  }
}

TEST(XmlParserLimits, the_bytes_are_counted_per_document_with_the_collectors_kept) {
  const std::string small = "<a><b x='1'>t</b></a>";
  TMV_XmlParser fresh;
  TMV_XmlElementNode* tree = nullptr;
  ASSERT_EQ(TMV_SUCCESS, fresh.Parse(small.c_str(), tree));
  delete tree;
  // The count for the small document on a parser whose collectors have not grown yet.
  const uint64_t alone = fresh.GetBytesTaken();

  // A long text first grows the text collector, which keeps its storage;
  // the next document starts from that, not from the first tree.
  TMV_XmlParser parser;
  const std::string text = "<a>" + std::string(10000, 't') + "</a>";
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(text.c_str(), tree));
  delete tree;
  const uint64_t first = parser.GetBytesTaken();
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(small.c_str(), tree));
  delete tree;
  // The count falls because the 10000-byte tree is gone. It stays above alone because the grown
  // text collector is still counted.
  EXPECT_LT(parser.GetBytesTaken(), first);
  EXPECT_EQ(alone + 16384 - 32, parser.GetBytesTaken());
  // A limit set now applies to the next document.
  parser.SetMaxBytes(parser.GetBytesTaken() - 1);
  // At one byte below the count it now needs, the same small document is refused.
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, parser.Parse(small.c_str(), tree));
  EXPECT_EQ(nullptr, tree);
}

TEST(XmlParserReuse, a_failed_document_leaves_nothing_behind_for_the_next) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  // An end tag that does not match gives a mismatch, and the half-built tree is not handed out.
  EXPECT_EQ(TMV_ERROR_XML_TAG_MISMATCH, parser.Parse("<a><b><c></b>", tree));
  EXPECT_EQ(nullptr, tree);
  EXPECT_EQ(TMV_ERROR_XML_NO_ROOT, parser.Parse("<a><b>", tree));
  EXPECT_EQ(nullptr, tree);
  // Nothing of the two failed documents shows in the next tree.
  ASSERT_EQ(TMV_SUCCESS, parser.Parse("<x>1</x>", tree));
  EXPECT_EQ("x[\"1\"]", Dump(tree));
  delete tree;
  // The parser is destroyed holding a partly built tree, which it frees.
  EXPECT_EQ(TMV_ERROR_XML_NO_ROOT, parser.Parse("<open><child>", tree));
  EXPECT_EQ(nullptr, tree);
}

TEST(XmlParserIncremental, continues_the_document_and_hands_out_the_root_once) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  // The first piece ends inside a text, so no root is handed out yet.
  EXPECT_EQ(TMV_SUCCESS, parser.Parse("<a><b>te", tree, true));
  EXPECT_EQ(nullptr, tree);
  // The root is handed out by the piece that closes it, and the trailing blank after it is
  // accepted.
  EXPECT_EQ(TMV_SUCCESS, parser.Parse("xt</b></a> ", tree, true));
  EXPECT_EQ("a[b[\"text\"]]", Dump(tree));
  delete tree;
  EXPECT_EQ(TMV_SUCCESS, parser.Parse("\n", tree, true));
  EXPECT_EQ(nullptr, tree);
  // A second root is refused in a later piece too.
  EXPECT_EQ(TMV_ERROR_XML_MULTIPLE_ROOTS, parser.Parse("<c/>", tree, true));
  EXPECT_EQ(nullptr, tree);
  // After a failure the document stays failed.
  EXPECT_EQ(TMV_ERROR_XML_MULTIPLE_ROOTS, parser.Parse(" ", tree, true));
  // A whole parse starts over.
  EXPECT_EQ(TMV_SUCCESS, parser.Parse("<c/>", tree));
  EXPECT_EQ("c", Dump(tree));
  delete tree;
}

TEST(XmlParserStream, reads_in_pieces_and_reports_the_bytes_read) {
  std::string document = "<r>";
  // Each "<e n='i'/>" is 9 bytes plus the digits of i. 10 one-digit, 90 two-digit and 200
  // three-digit numbers make 2700 + 790 = 3490 bytes. With "<r>" and "</r>  ", the document is
  // 3499 bytes.
  for (int i = 0; i < 300; ++i) document += "<e n='" + std::to_string(i) + "'/>";
  document += "</r>  ";
  TestInputStream stream(document);
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(stream, size, tree));
  EXPECT_EQ(document.size(), size);
  // Reads of a whole piece each, and one more that meets the end.
  EXPECT_EQ(static_cast<int>((document.size() + 1023) / 1024) + 1, stream.reads);
  EXPECT_EQ(300, tree->GetChildren().GetItemCount());
  delete tree;

  // The same parser then reads a memory stream through the overload without a size argument.
  TMV_MemoryStream memory(document.data(), static_cast<uint32_t>(document.size()));
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(memory, tree));
  delete tree;
}

TEST(XmlParserStream, stops_at_the_size_limit) {
  const std::string document = "<a>1</a><b>2</b>";
  TestInputStream stream(document);
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  // A limit of 8 covers exactly "<a>1</a>", so the second root is never read and the parse
  // succeeds with "a" alone.
  uint64_t size = 8;
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(stream, size, tree));
  EXPECT_EQ(8u, size);
  EXPECT_EQ("a[\"1\"]", Dump(tree));
  delete tree;

  // Seven bytes stop before the final ">" of "</a>", so no root is complete.
  size = 7;
  TestInputStream shorter(document);
  EXPECT_EQ(TMV_ERROR_XML_NO_ROOT, parser.Parse(shorter, size, tree));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(nullptr, tree);
}

TEST(XmlParserStream, returns_read_failures_unchanged_and_never_spins) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  // The stream delivers these two pieces and then the reset in place of the end.
  TestInputStream reset(std::vector<std::string>{"<a>u", "nfinished"});
  reset.atEnd = TMV_ERROR_CONNECTION_RESET;
  uint64_t size = 0;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, parser.Parse(reset, size, tree));
  // Both pieces count as read: 4 + 9 = 13 bytes.
  EXPECT_EQ(13u, size);
  EXPECT_EQ(nullptr, tree);
  // A root already read does not hide the failure.
  TestInputStream afterRoot("<a/>");
  afterRoot.atEnd = TMV_ERROR_CONNECTION_RESET;
  EXPECT_EQ(TMV_ERROR_CONNECTION_RESET, parser.Parse(afterRoot, tree));
  EXPECT_EQ(nullptr, tree);

  TestInputStream stalled("");
  stalled.atEnd = TMV_SUCCESS;  // reads succeed with nothing
  // A stream that keeps succeeding with no bytes ends in TMV_ERROR_INTERNAL instead of an endless
  // loop.
  EXPECT_EQ(TMV_ERROR_INTERNAL, parser.Parse(stalled, tree));
  EXPECT_EQ(nullptr, tree);
}

TEST(XmlParserBytes, a_null_text_is_no_document) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  // A null text without a length is an empty document, so no root. A null text given a length of 3
  // is refused as bad parameters.
  EXPECT_EQ(TMV_ERROR_XML_NO_ROOT, parser.Parse(nullptr, tree));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, parser.Parse(nullptr, 3, tree));
}

}  // namespace
