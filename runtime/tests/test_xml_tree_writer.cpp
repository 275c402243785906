/*
 * Checks the writers that turn a TMV_XmlElementNode tree into XML, either into a TMV_String or an
 * output stream, and reads results back with TMV_XmlParser. Trees are built with AddElement.
 * TMV_XmlTreeWriter keeps the order attributes and namespaces were set in and writes namespace
 * declarations after attributes. TMV_XmlCanonicalWriter sorts attributes, declares a namespace
 * only on an element that uses it and writes empty elements with both tags. The stream tests
 * compare stream bytes with the text path and make each write fail in turn.
 */
#include "runtime/xml/TMV_XmlTreeWriter.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/streams/TMV_MemoryStream.h"
#include "runtime/streams/TMV_OutputStream.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "runtime/xml/TMV_XmlSerializer.h"

namespace {

using quorbel_test::TestOutputStream;

std::string Of(const TMV_String& text) { return std::string(text.GetChars(), text.GetLength()); }

// A null text leaves the child without text so it can shrink to one tag, while "" gives it empty
// text and both tags.
TMV_XmlElementNode* AddElement(TMV_XmlElementNode& parent, const char* qualifiedTag,
                               const char* text = nullptr) {
  auto* child = new TMV_XmlElementNode(qualifiedTag);
  parent.AddChild(child);
  if (text != nullptr) child->AddText(text);
  return child;
}

// A failed Serialize is recorded by EXPECT_EQ, but whatever text was written is still returned for
// the caller's checks.
std::string Write(const TMV_XmlElementNode& root, uint32_t indentation, bool declaration) {
  TMV_String text;
  EXPECT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter(indentation).Serialize(&root, &text, declaration));
  return Of(text);
}

std::string WriteCanonical(const TMV_XmlElementNode& root) {
  TMV_String text;
  EXPECT_EQ(TMV_SUCCESS, TMV_XmlCanonicalWriter().Serialize(&root, &text, false));
  return Of(text);
}

// The root writes configId before its two namespace declarations, and the default namespace set
// with "" becomes a plain xmlns. An attribute set with prefix xmlns is written like a declaration.
// Text is escaped, and the empty iconList shrinks.
TEST(XmlTreeWriterForm, writes_a_description_indented_with_declarations_after_attributes) {
  TMV_XmlElementNode root("root");
  root.SetAttribute("configId", "1");
  root.SetNamespaceUri("", "urn:schemas-upnp-org:device-1-0");
  root.SetNamespaceUri("dlna", "urn:schemas-dlna-org:device-1-0");
  TMV_XmlElementNode* spec = AddElement(root, "specVersion");
  AddElement(*spec, "major", "1");
  AddElement(*spec, "minor", "0");
  TMV_XmlElementNode* device = AddElement(root, "device");
  AddElement(*device, "friendlyName", "Living room & kitchen");
  TMV_XmlElementNode* doc = AddElement(*device, "dlna:X_DLNADOC", "DMR-1.50");
  doc->SetAttribute("xmlns", "dlna", "urn:schemas-dlna-org:device-1-0");
  AddElement(*device, "iconList");

  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<root configId=\"1\" xmlns=\"urn:schemas-upnp-org:device-1-0\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\r\n"
      "  <specVersion>\r\n"
      "    <major>1</major>\r\n"
      "    <minor>0</minor>\r\n"
      "  </specVersion>\r\n"
      "  <device>\r\n"
      "    <friendlyName>Living room &amp; kitchen</friendlyName>\r\n"
      "    <dlna:X_DLNADOC "
      "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMR-1.50</dlna:X_DLNADOC>\r\n"
      "    <iconList/>\r\n"
      "  </device>\r\n"
      "</root>",
      Write(root, 2, true));
}

// Width 0 keeps every tag on one line after the declaration's CRLF, and each prefixed attribute
// comes before the declarations.
TEST(XmlTreeWriterForm, writes_a_soap_response_on_one_line) {
  TMV_XmlElementNode envelope("s:Envelope");
  envelope.SetNamespaceUri("s", "http://schemas.xmlsoap.org/soap/envelope/");
  envelope.SetAttribute("s", "encodingStyle", "http://schemas.xmlsoap.org/soap/encoding/");
  TMV_XmlElementNode* body = AddElement(envelope, "s:Body");
  TMV_XmlElementNode* response = AddElement(*body, "u:GetVolumeResponse");
  response->SetNamespaceUri("u", "urn:schemas-upnp-org:service:RenderingControl:1");
  AddElement(*response, "CurrentVolume", "70");
  EXPECT_EQ(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<u:GetVolumeResponse xmlns:u=\"urn:schemas-upnp-org:service:RenderingControl:1\">"
      "<CurrentVolume>70</CurrentVolume></u:GetVolumeResponse></s:Body></s:Envelope>",
      Write(envelope, 0, true));
}

// Empty text counts as content, so CurrentURIMetaData gets both tags while NoText shrinks.
TEST(XmlTreeWriterForm, an_empty_text_child_gives_a_start_and_an_end_tag) {
  TMV_XmlElementNode root("r");
  AddElement(root, "CurrentURIMetaData", "");
  AddElement(root, "NoText");
  EXPECT_EQ("<r><CurrentURIMetaData></CurrentURIMetaData><NoText/></r>", Write(root, 0, false));
}

TEST(XmlTreeWriterLastChange, nests_an_escaped_document_that_reads_back_whole) {
  // The LastChange value is a document of its own, written without
  // declaration or indentation and carried as the text of an element.
  TMV_XmlElementNode event("Event");
  event.SetNamespaceUri("", "urn:schemas-upnp-org:metadata-1-0/AVT/");
  TMV_XmlElementNode* instance = AddElement(event, "InstanceID");
  instance->SetAttribute("val", "0");
  AddElement(*instance, "TransportState")->SetAttribute("val", "PLAYING");
  AddElement(*instance, "CurrentTrackMetaData")
      ->SetAttribute("val",
                     "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
                     "<item><dc:title>Wire &amp; \"capture\"</dc:title></item></DIDL-Lite>");
  // The inner document is written first, then set as plain text. A '<' in the attribute therefore
  // becomes &lt; in the inner write and &amp;lt; once the outer write escapes that text again.
  std::string lastChange = Write(event, 0, false);

  TMV_XmlElementNode propertySet("e:propertyset");
  propertySet.SetNamespaceUri("e", "urn:schemas-upnp-org:event-1-0");
  AddElement(*AddElement(propertySet, "e:property"), "LastChange", lastChange.c_str());
  std::string body = Write(propertySet, 0, true);
  EXPECT_NE(std::string::npos,
            body.find("<LastChange>&lt;Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"&gt;"
                      "&lt;InstanceID val=\"0\"&gt;&lt;TransportState val=\"PLAYING\"/&gt;"
                      "&lt;CurrentTrackMetaData val=\"&amp;lt;DIDL-Lite"));

  TMV_XmlParser parser;
  TMV_XmlElementNode* outer = nullptr;
  // Parsing undoes exactly one layer of escaping, so the carried text must equal the inner
  // document byte for byte.
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(body.c_str(), outer));
  std::unique_ptr<TMV_XmlElementNode> outerOwner(outer);
  // The child is looked up by local name and namespace URI, so the "e" prefix in the written tag
  // does not matter.
  TMV_XmlElementNode* property = outer->GetChild("property", "urn:schemas-upnp-org:event-1-0");
  ASSERT_NE(nullptr, property);
  ASSERT_NE(nullptr, property->GetChild("LastChange"));
  const TMV_String* carried = property->GetChild("LastChange")->GetText();
  ASSERT_NE(nullptr, carried);
  EXPECT_EQ(lastChange, Of(*carried));

  TMV_XmlElementNode* inner = nullptr;
  // Parsing the carried text and writing it again gives the same bytes, so the round trip through
  // the parser loses nothing.
  ASSERT_EQ(TMV_SUCCESS, parser.Parse(carried->GetChars(), inner));
  std::unique_ptr<TMV_XmlElementNode> innerOwner(inner);
  EXPECT_EQ(lastChange, Write(*inner, 0, false));
  const TMV_String* metadata = inner->GetChild("InstanceID", "*")
                                   ->GetChild("CurrentTrackMetaData", "*")
                                   ->GetAttribute("val");
  ASSERT_NE(nullptr, metadata);
  // After both parses the attribute holds its original value, with the &amp; it was given.
  EXPECT_NE(std::string::npos, Of(*metadata).find("Wire &amp; \"capture\""));
}

// Replacement is what lets the parser accept the result. The ESC byte becomes one replacement
// while "[0m" stays, and the cut sequence gives a single replacement.
TEST(XmlTreeWriterSafety, replaces_what_xml_does_not_allow_so_the_output_reads_back) {
  TMV_XmlElementNode root("r");
  root.SetAttribute("title", "bad\x01\xFF");
  AddElement(root, "t", "cut \xE2\x82 and \x1B[0m");
  std::string written = Write(root, 0, false);
  EXPECT_EQ(
      "<r title=\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"><t>cut \xEF\xBF\xBD and \xEF\xBF\xBD[0m</t></r>",
      written);
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  EXPECT_EQ(TMV_SUCCESS, parser.Parse(written.c_str(), tree));
  delete tree;
}

// Returns a heap tree that each caller wraps in a unique_ptr, with prefixed elements and text to
// escape, so serializing it takes many stream writes.
TMV_XmlElementNode* MakeEnvelope() {
  auto* envelope = new TMV_XmlElementNode("s:Envelope");
  envelope->SetNamespaceUri("s", "http://schemas.xmlsoap.org/soap/envelope/");
  TMV_XmlElementNode* response = AddElement(*AddElement(*envelope, "s:Body"), "u:StopResponse");
  response->SetNamespaceUri("u", "urn:schemas-upnp-org:service:AVTransport:1");
  AddElement(*envelope, "note", "a & b");
  return envelope;
}

// Both writers must give the same bytes through a stream as through a text.
TEST(XmlTreeWriterStream, writes_the_same_bytes_as_into_a_text) {
  std::unique_ptr<TMV_XmlElementNode> envelope(MakeEnvelope());
  TMV_String text;
  ASSERT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter(2).Serialize(envelope.get(), &text, true));
  TMV_MemoryStream stream;
  ASSERT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter(2).Serialize(envelope.get(), stream, true));
  EXPECT_EQ(Of(text), std::string(reinterpret_cast<const char*>(stream.GetBuffer().GetData()),
                                  stream.GetBuffer().GetDataSize()));

  TMV_String canonicalText;
  ASSERT_EQ(TMV_SUCCESS, TMV_XmlCanonicalWriter().Serialize(envelope.get(), &canonicalText, false));
  TMV_MemoryStream canonicalStream;
  ASSERT_EQ(TMV_SUCCESS,
            TMV_XmlCanonicalWriter().Serialize(envelope.get(), canonicalStream, false));
  EXPECT_EQ(Of(canonicalText),
            std::string(reinterpret_cast<const char*>(canonicalStream.GetBuffer().GetData()),
                        canonicalStream.GetBuffer().GetDataSize()));
}

// The first run counts the writes of a full serialization. Each rerun expects allowed + 1 write
// calls, the last one failing, so the writer makes no call after the first failure and returns its
// code. What reached the stream must be a prefix of the full output.
TEST(XmlTreeWriterStream, reports_a_write_failure_at_every_point_and_then_stops) {
  std::unique_ptr<TMV_XmlElementNode> envelope(MakeEnvelope());
  TestOutputStream unlimited;
  ASSERT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter(2).Serialize(envelope.get(), unlimited, true));
  const std::string complete = unlimited.written;
  const int writes = unlimited.writes;
  for (int allowed = 0; allowed < writes; ++allowed) {
    SCOPED_TRACE(allowed);
    TestOutputStream stream;
    stream.failFromWrite = allowed;
    stream.failure = TMV_ERROR_WRITE_FAILED;
    EXPECT_EQ(TMV_ERROR_WRITE_FAILED, TMV_XmlTreeWriter(2).Serialize(envelope.get(), stream, true));
    EXPECT_EQ(allowed + 1, stream.writes);
    EXPECT_EQ(complete.substr(0, stream.written.size()), stream.written);
  }
}

// With a null stream, each write call returns TMV_ERROR_INVALID_PARAMETERS.
TEST(XmlTreeWriterStream, a_serializer_without_a_stream_fails_every_write) {
  TMV_XmlSerializer serializer(static_cast<TMV_OutputStream*>(nullptr), 0, true, true);
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, serializer.StartDocument());
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, serializer.StartElement(nullptr, "a"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, serializer.Text("x"));
}

// A null tree or a null text is refused before anything is written, so the text and the stream
// both stay empty.
TEST(XmlTreeWriterArguments, refuse_a_missing_tree_or_text) {
  TMV_XmlElementNode root("r");
  TMV_String text;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_XmlTreeWriter().Serialize(nullptr, &text, true));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_XmlTreeWriter().Serialize(&root, nullptr, true));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_XmlCanonicalWriter().Serialize(nullptr, &text, true));
  EXPECT_TRUE(text.IsEmpty());
  TMV_MemoryStream stream;
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, TMV_XmlTreeWriter().Serialize(nullptr, stream, true));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS,
            TMV_XmlCanonicalWriter().Serialize(nullptr, stream, true));
  EXPECT_EQ(0u, stream.GetBuffer().GetDataSize());
}

// 200001 nested elements are each "<d>" plus "</d>", 7 bytes, and the one "x" adds 1. The
// innermost start tag begins after 200000 start tags, at 3 × elements − 3.
TEST(XmlTreeWriterDepth, writes_a_very_deep_tree_without_recursion) {
  const int depth = 200000;
  TMV_XmlElementNode root("d");
  TMV_XmlElementNode* leaf = &root;
  for (int i = 0; i < depth; ++i) leaf = AddElement(*leaf, "d");
  leaf->AddText("x");
  std::string written = Write(root, 0, false);
  const size_t elements = depth + 1;
  EXPECT_EQ(7 * elements + 1, written.size());
  EXPECT_EQ("<d><d><d>", written.substr(0, 9));
  EXPECT_EQ("<d>x</d></d>", written.substr(3 * elements - 3, 12));
}

// Declarations come before attributes. Unprefixed attributes come first by name, then prefixed
// ones, here xml:lang, y:k, z:k. The unused prefix is never written. The default namespace set on
// the root appears first on Plain, the first unprefixed element, and Inner does not repeat it.
// NoNs needs no xmlns="" because urn:d was never written above it. The attribute named z is an
// ordinary attribute, not a declaration.
TEST(XmlCanonicalWriter, declares_only_what_is_used_and_sorts_attributes) {
  TMV_XmlElementNode root("s:Envelope");
  root.SetNamespaceUri("s", "urn:s");
  root.SetNamespaceUri("unused", "urn:unused");
  root.SetNamespaceUri("", "urn:d");
  root.SetAttribute("s", "encodingStyle", "enc");
  root.SetAttribute("b", "2");
  root.SetAttribute("a", "1");
  TMV_XmlElementNode* body = AddElement(root, "s:Body");
  TMV_XmlElementNode* plain = AddElement(*body, "Plain");
  plain->SetAttribute("z", "urn:z");
  plain->SetNamespaceUri("z", "urn:z");
  plain->SetNamespaceUri("y", "urn:y");
  plain->SetAttribute("z", "k", "3");
  plain->SetAttribute("y", "k", "4");
  plain->SetAttribute("xml", "lang", "en");
  AddElement(*plain, "Inner");
  TMV_XmlElementNode* undeclared = AddElement(*body, "NoNs");
  undeclared->SetNamespaceUri("", "");
  EXPECT_EQ(
      "<s:Envelope xmlns:s=\"urn:s\" a=\"1\" b=\"2\" s:encodingStyle=\"enc\">"
      "<s:Body>"
      "<Plain xmlns=\"urn:d\" xmlns:y=\"urn:y\" xmlns:z=\"urn:z\" z=\"urn:z\" "
      "xml:lang=\"en\" y:k=\"4\" z:k=\"3\">"
      "<Inner></Inner></Plain>"
      "<NoNs></NoNs>"
      "</s:Body></s:Envelope>",
      WriteCanonical(root));
}

// The child writes xmlns="" because its parent wrote the default urn:d, and its own child inherits
// that without repeating it. The xml prefix, bound here to another URI, is declared on the element
// that uses it.
TEST(XmlCanonicalWriter, undeclares_the_default_namespace_below_a_written_one) {
  TMV_XmlElementNode root("a");
  root.SetNamespaceUri("", "urn:d");
  TMV_XmlElementNode* child = AddElement(root, "b");
  child->SetNamespaceUri("", "");
  AddElement(*child, "c");
  root.SetNamespaceUri("xml", "urn:other-xml");
  AddElement(root, "xml:d");
  EXPECT_EQ(
      "<a xmlns=\"urn:d\"><b xmlns=\"\"><c></c></b><xml:d xmlns:xml=\"urn:other-xml\"></xml:d></a>",
      WriteCanonical(root));
}

}  // namespace
