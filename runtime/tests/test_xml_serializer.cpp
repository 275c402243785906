/*
 * Checks TMV_XmlSerializer by writing into a TMV_String and comparing the exact bytes produced.
 * Each serializer is built with a text, an indentation width, a flag that lets an element with no
 * content close as one tag, and a flag for the XML declaration. The tests then call StartDocument,
 * StartElement, Attribute, Text, EndElement and the section methods in document order. Two tables
 * show how text and attribute values escape differently and how bytes XML forbids become
 * replacement characters; the other tests pin line breaks, indentation depth and the state checks
 * around EndDocument.
 */
#include "runtime/xml/TMV_XmlSerializer.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>

namespace {

// Copies exactly GetLength bytes, so output holding any byte value, a NUL included, is compared
// whole.
std::string Of(const TMV_String& text) { return std::string(text.GetChars(), text.GetLength()); }

// Only the fourth constructor argument decides the declaration: with it StartDocument writes the
// declaration and a CRLF, without it nothing at all, even when indenting.
TEST(XmlSerializerDocument, writes_the_declaration_only_when_asked) {
  TMV_String with;
  TMV_XmlSerializer declared(&with, 0, true, true);
  EXPECT_EQ(TMV_SUCCESS, declared.StartDocument());
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", Of(with));

  TMV_String without;
  TMV_XmlSerializer plain(&without, 2, true, false);
  EXPECT_EQ(TMV_SUCCESS, plain.StartDocument());
  EXPECT_EQ("", Of(without));
}

// EndDocument succeeds with nothing open and again once the element has ended, but returns
// TMV_ERROR_INVALID_STATE while a start tag is open; that refusal leaves the serializer able to
// finish the element.
TEST(XmlSerializerDocument, end_refuses_an_open_start_tag) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 0, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.EndDocument());
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, serializer.EndDocument());
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndDocument());
  EXPECT_EQ(0u, serializer.GetDepth());
}

// An element holding only attributes closes as one self-closing tag, and a lone root gets no line
// break because indentation breaks the line only before a nested tag.
TEST(XmlSerializerEmpty, an_empty_root_is_one_tag_without_line_break_even_when_indenting) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 2, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement("s", "Envelope"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Attribute(nullptr, "a", "1"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement("s", "Envelope"));
  EXPECT_EQ("<s:Envelope a=\"1\"/>", Of(text));
}

// With the third argument false every element gets a separate end tag, and under indentation the
// end tag of the empty child goes on its own line at the child's own depth.
TEST(XmlSerializerEmpty, without_shrinking_an_element_gets_a_start_and_an_end_tag) {
  TMV_String flat;
  TMV_XmlSerializer serializer(&flat, 0, false, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "a"));
  EXPECT_EQ("<a></a>", Of(flat));

  TMV_String indented;
  TMV_XmlSerializer indenting(&indented, 2, false, false);
  EXPECT_EQ(TMV_SUCCESS, indenting.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, indenting.StartElement(nullptr, "b"));
  EXPECT_EQ(TMV_SUCCESS, indenting.EndElement(nullptr, "b"));
  EXPECT_EQ(TMV_SUCCESS, indenting.EndElement(nullptr, "a"));
  EXPECT_EQ("<a>\r\n  <b>\r\n  </b>\r\n</a>", Of(indented));
}

// Each row passes the same input to Attribute and to Text of one element, so the two escaping
// rules show side by side.
TEST(XmlSerializerEscaping, depends_on_text_or_attribute) {
  struct Row {
    int line;
    std::string input;
    std::string text;
    std::string attribute;
  };
  // Text escapes '&', '<', '>' and CR but keeps LF and tab; attribute values escape '&', '<', the
  // double quote, CR, LF and tab but keep '>'. The apostrophe is kept in both, and multibyte
  // sequences pass through unchanged. Empty input still counts as a Text call, so the last row
  // gives "<e v=\"\"></e>" rather than a self-closing tag.
  const Row rows[] = {
      {__LINE__, "plain", "plain", "plain"},
      {__LINE__, "a&b", "a&amp;b", "a&amp;b"},
      {__LINE__, "<x>", "&lt;x&gt;", "&lt;x>"},
      {__LINE__, "\"q\" 'a'", "\"q\" 'a'", "&quot;q&quot; 'a'"},
      {__LINE__, "l1\r\nl2", "l1&#xD;\nl2", "l1&#xD;&#xA;l2"},
      {__LINE__, "t\tt", "t\tt", "t&#x9;t"},
      {__LINE__, "]]>", "]]&gt;", "]]>"},
      {__LINE__, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC",
       "caf\xC3\xA9 \xE2\x82\xAC"},
      {__LINE__, "", "", ""},
  };
  for (const Row& row : rows) {
    // Tags any failure with the source line of its row.
    SCOPED_TRACE(row.line);
    TMV_String text;
    TMV_XmlSerializer serializer(&text, 0, true, false);
    EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "e"));
    EXPECT_EQ(TMV_SUCCESS, serializer.Attribute(nullptr, "v", row.input.c_str()));
    EXPECT_EQ(TMV_SUCCESS, serializer.Text(row.input.c_str()));
    EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "e"));
    EXPECT_EQ("<e v=\"" + row.attribute + "\">" + row.text + "</e>", Of(text));
  }
}

// Every row must come out the same through Text and through Attribute; names get the same
// replacement at the end.
TEST(XmlSerializerEscaping, writes_what_xml_does_not_allow_as_replacement_characters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Row {
    int line;
    std::string input;
    std::string output;
  };
  // Control bytes other than tab, LF and CR become one replacement each, while 0x7F passes. Where
  // a lead byte starts a sequence that is cut short, the bytes that still form a possible prefix
  // give one replacement, as in the two cut rows. Every byte that cannot continue or start an
  // allowed character gives one of its own, so the four-byte row past the range gives four.
  const Row rows[] = {
      {__LINE__, "a\x01z", "a" + fffd + "z"},
      {__LINE__, "\x1F\x0B\x0C", fffd + fffd + fffd},
      {__LINE__, "\x7F", "\x7F"},
      {__LINE__, "a\xFFz", "a" + fffd + "z"},
      {__LINE__, "a\x80z", "a" + fffd + "z"},
      {__LINE__, "\xC0\xAF", fffd + fffd},                        // overlong "/"
      {__LINE__, "\xED\xA0\x80", fffd + fffd + fffd},             // a surrogate
      {__LINE__, "\xEF\xBF\xBE", fffd + fffd},                    // U+FFFE: "EF BF" then "BE"
      {__LINE__, "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {__LINE__, "\xE2\x82", fffd},                               // cut at the end
      {__LINE__, "\xE2\x82<", fffd + "&lt;"},                     // cut before markup
      {__LINE__, "\xC3\xA9\xC3", "\xC3\xA9" + fffd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_String text;
    TMV_XmlSerializer serializer(&text, 0, true, false);
    EXPECT_EQ(TMV_SUCCESS, serializer.Text(row.input.c_str()));
    EXPECT_EQ(row.output, Of(text));

    TMV_String attribute;
    TMV_XmlSerializer attributeSerializer(&attribute, 0, true, false);
    EXPECT_EQ(TMV_SUCCESS, attributeSerializer.Attribute(nullptr, "v", row.input.c_str()));
    // Attribute with no open element still writes the leading space, the name and the quoted
    // value.
    EXPECT_EQ(" v=\"" + row.output + "\"", Of(attribute));
  }

  // Prefix and local name are cleaned like text, and the element with nothing inside still shrinks
  // to one tag.
  TMV_String names;
  TMV_XmlSerializer serializer(&names, 0, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement("p\x01", "n\xFF"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement("p\x01", "n\xFF"));
  EXPECT_EQ("<p" + fffd + ":n" + fffd + "/>", Of(names));
}

// At width 2 a nested tag starts a new line at two spaces per depth, while text stays on its
// element's line, so "<major>1</major>" is one line. After text, a child still moves to a new line
// and so does the end tag. The last end tag gets no trailing CRLF.
TEST(XmlSerializerIndentation, puts_child_tags_on_new_lines_and_text_on_the_same_line) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 2, true, true);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartDocument());
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "root"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Attribute(nullptr, "xmlns", "urn:schemas-upnp-org:device-1-0"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "specVersion"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "major"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Text("1"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "major"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "specVersion"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "mixed"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Text("first"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "child"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "child"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "mixed"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "empty"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "empty"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "root"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndDocument());
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
      "  <specVersion>\r\n"
      "    <major>1</major>\r\n"
      "  </specVersion>\r\n"
      "  <mixed>first\r\n"
      "    <child/>\r\n"
      "  </mixed>\r\n"
      "  <empty/>\r\n"
      "</root>",
      Of(text));
}

// Ten nested elements put the innermost at depth 9, so 9 × 2 = 18 spaces. The search for 19 spaces
// then shows the padding is the exact count and not a fixed run that was cut short.
TEST(XmlSerializerIndentation, grows_past_sixteen_spaces) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 2, true, false);
  for (int level = 0; level < 10; ++level)
    EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "d"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Text("x"));
  for (int level = 0; level < 10; ++level)
    EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "d"));
  std::string out = Of(text);
  EXPECT_NE(std::string::npos, out.find("\r\n" + std::string(18, ' ') + "<d>x</d>\r\n"));
  EXPECT_EQ(std::string::npos, out.find(std::string(19, ' ')));
  EXPECT_EQ(0u, serializer.GetDepth());
}

// An EndElement with nothing open keeps the depth at 0 rather than wrapping below it, and still
// writes a line break before the end tag.
TEST(XmlSerializerIndentation, an_unbalanced_end_does_not_wrap_the_depth) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 2, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "x"));
  EXPECT_EQ(0u, serializer.GetDepth());
  EXPECT_EQ("\r\n</x>", Of(text));
}

// A "]]>" inside CDATA ends the section after "]]" and opens a new one starting with '>', while
// markup in CDATA is not escaped. In a comment, each '-' followed by '-' or ending the text gets a
// space, so "a--b-" becomes "a- -b- ".
TEST(XmlSerializerSections, cdata_and_comments_cannot_end_early) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 0, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, serializer.CdataSection("x]]>y"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Comment("a--b-"));
  EXPECT_EQ(TMV_SUCCESS, serializer.CdataSection("plain <&>"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Comment(" note "));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "a"));
  EXPECT_EQ("<a><![CDATA[x]]]]><![CDATA[>y]]><!--a- -b- --><![CDATA[plain <&>]]><!-- note --></a>",
            Of(text));
}

// A comment does not count as text, so the end tag of "a" moves to a new line, while CDATA counts
// as text and keeps "</b>" on its line. A second top-level element follows the first end tag with
// no line break.
TEST(XmlSerializerSections, comment_keeps_text_written_flag_while_cdata_sets_it) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 2, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, serializer.Comment("c"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "a"));
  EXPECT_EQ(TMV_SUCCESS, serializer.StartElement(nullptr, "b"));
  EXPECT_EQ(TMV_SUCCESS, serializer.CdataSection("d"));
  EXPECT_EQ(TMV_SUCCESS, serializer.EndElement(nullptr, "b"));
  EXPECT_EQ("<a><!--c-->\r\n</a><b><![CDATA[d]]></b>", Of(text));
}

// Digits are upper case without leading zeros, zero still writes one digit, and values that Text
// would replace are written as given.
TEST(XmlSerializerCharacterReference, writes_upper_case_hex_without_padding) {
  TMV_String text;
  TMV_XmlSerializer serializer(&text, 0, true, false);
  EXPECT_EQ(TMV_SUCCESS, serializer.CharacterReference(0x0D));
  EXPECT_EQ(TMV_SUCCESS, serializer.CharacterReference(0x1F));
  EXPECT_EQ(TMV_SUCCESS, serializer.CharacterReference(0xAB));
  EXPECT_EQ(TMV_SUCCESS, serializer.CharacterReference(0x00));
  EXPECT_EQ("&#xD;&#x1F;&#xAB;&#x0;", Of(text));
}

}  // namespace
