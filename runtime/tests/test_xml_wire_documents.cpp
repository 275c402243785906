/*
 * Checks the XML parser and tree writer against captured UPnP wire documents: SOAP requests, a
 * response, faults, event notifications, device descriptions and one service description. Each
 * document is parsed whole into a reference tree and then parsed again from test streams that
 * deliver the same bytes in different chunks; every result must match the reference node for node
 * through ExpectSameTree. Each tree is also written out, read back and compared, and the written
 * bytes must not change on a second pass. The remaining tests walk the trees by namespace URI to
 * particular values. Documents carried as escaped text inside another document are parsed again
 * from the unescaped text or attribute value.
 */
#include "runtime/xml/TMV_XmlParser.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/streams/TMV_StringOutputStream.h"
#include "runtime/tests/support/TestStreams.h"
#include "runtime/tests/support/XmlWireSamples.h"
#include "runtime/xml/TMV_XmlTreeWriter.h"

// Bodies of messages captured between real renderers and control points,
// byte for byte (line ends as sent), with the HTTP heads removed.
namespace {

using quorbel_test::kGmediarenderDescription;
using quorbel_test::kNodeSetUri;

// kGupnpSetUri: the body of gupnp-SetAVTransportURI-request.http.
const char kGupnpSetUri[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/s"
    "oap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encodi"
    "ng/\"><s:Body><u:SetAVTransportURI xmlns:u=\"urn:schemas-upnp-org:servic"
    "e:AVTransport:1\"><InstanceID>0</InstanceID><CurrentURI>http://10.77.0."
    "2:8000/test.mp4</CurrentURI><CurrentURIMetaData>&lt;DIDL-Lite xmlns=&q"
    "uot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot; xmlns:dc=&quot;"
    "http://purl.org/dc/elements/1.1/&quot; xmlns:upnp=&quot;urn:schemas-up"
    "np-org:metadata-1-0/upnp/&quot;&gt;&lt;item id=&quot;1&quot; parentID="
    "&quot;0&quot; restricted=&quot;1&quot;&gt;&lt;dc:title&gt;Wire &amp;am"
    "p; capture MP4&lt;/dc:title&gt;&lt;upnp:class&gt;object.item.videoItem"
    "&lt;/upnp:class&gt;&lt;res protocolInfo=&quot;http-get:*:video/mp4:*&q"
    "uot; duration=&quot;0:00:20.000&quot;&gt;http://10.77.0.2:8000/test.mp"
    "4&lt;/res&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData></u:S"
    "etAVTransportURI></s:Body></s:Envelope>";

// kGmediarenderGetMute: the body of gmediarender-GetMute-response.http.
const char kGmediarenderGetMute[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:enco"
    "dingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>\n"
    "<u:GetMuteResponse xmlns:u=\"urn:schemas-upnp-org:service:RenderingCont"
    "rol:1\">\r\n"
    "<CurrentMute>1</CurrentMute>\r\n"
    "</u:GetMuteResponse>\r\n"
    "</s:Body> </s:Envelope>";

// kGmediarenderFault: the body of gmediarender-fault-unknown-action-501.http.
const char kGmediarenderFault[] =
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" s:enco"
    "dingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
    "<s:Body>\n"
    "<s:Fault>\n"
    "<faultcode>s:Client</faultcode>\n"
    "<faultstring>UPnPError</faultstring>\n"
    "<detail>\n"
    "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n"
    "<errorCode>501</errorCode>\n"
    "<errorDescription>Action Failed</errorDescription>\n"
    "</UPnPError>\n"
    "</detail>\n"
    "</s:Fault>\n"
    "</s:Body>\n"
    "</s:Envelope>\n";

// kRygelFault: the body of rygel-fault-Seek-711.http.
const char kRygelFault[] =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/s"
    "oap/envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encodi"
    "ng/\"><s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnP"
    "Error</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:cont"
    "rol-1-0\"><errorCode>711</errorCode><errorDescription>Illegal seek targ"
    "et</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envel"
    "ope>";

// kGmediarenderLastChange: the body of gmediarender-notify-lastchange-playing.http.
const char kGmediarenderLastChange[] =
    "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
    "<e:property>\n"
    "<LastChange>&lt;?xml version=\"1.0\"?&gt;\r\n"
    "&lt;Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"&gt;\r\n"
    "&lt;InstanceID val=\"0\"&gt;\r\n"
    "&lt;TransportState val=\"PLAYING\"&gt;&lt;/TransportState&gt;\r\n"
    "&lt;CurrentTransportActions val=\"PAUSE,STOP,SEEK\"&gt;&lt;/CurrentTrans"
    "portActions&gt;\r\n"
    "&lt;CurrentTrack val=\"1\"&gt;&lt;/CurrentTrack&gt;\r\n"
    "&lt;CurrentTrackURI val=\"http://10.77.0.2:8000/test.mp4\"&gt;&lt;/Curre"
    "ntTrackURI&gt;\r\n"
    "&lt;CurrentTrackMetaData val=\"&amp;lt;DIDL-Lite xmlns=&amp;quot;urn:sc"
    "hemas-upnp-org:metadata-1-0/DIDL-Lite/&amp;quot; xmlns:dc=&amp;quot;ht"
    "tp://purl.org/dc/elements/1.1/&amp;quot; xmlns:upnp=&amp;quot;urn:sche"
    "mas-upnp-org:metadata-1-0/upnp/&amp;quot;&amp;gt;&amp;lt;item id=&amp;"
    "quot;qh1&amp;quot; parentID=&amp;quot;0&amp;quot; restricted=&amp;quot"
    ";1&amp;quot;&amp;gt;&amp;lt;dc:title&amp;gt;Testrig MP4&amp;lt;/dc:tit"
    "le&amp;gt;&amp;lt;upnp:class&amp;gt;object.item.videoItem&amp;lt;/upnp"
    ":class&amp;gt;&amp;lt;res protocolInfo=&amp;quot;http-get:*:video/mp4:"
    "*&amp;quot;&amp;gt;http://10.77.0.2:8000/test.mp4&amp;lt;/res&amp;gt;&"
    "amp;lt;/item&amp;gt;&amp;lt;/DIDL-Lite&amp;gt;\"&gt;&lt;/CurrentTrackMe"
    "taData&gt;\r\n"
    "&lt;/InstanceID&gt;\r\n"
    "&lt;/Event&gt;\r\n"
    "</LastChange>\n"
    "</e:property>\n"
    "</e:propertyset>\n"
    "\n"
    "\r\n";

// kRygelLastChange: the body of rygel-notify-lastchange-currenttrackuri.http.
const char kRygelLastChange[] =
    "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:even"
    "t-1-0\"><e:property><LastChange>&lt;Event xmlns=&quot;urn:schemas-upnp-"
    "org:metadata-1-0/AVT/&quot;&gt;&lt;InstanceID val=&quot;0&quot;&gt;&lt"
    ";CurrentTrackURI val=&quot;http://10.77.0.2:8000/test.mp3&quot;/&gt;&l"
    "t;AVTransportURI val=&quot;http://10.77.0.2:8000/test.mp3&quot;/&gt;&l"
    "t;CurrentTrackMetaData val=&quot;&amp;lt;DIDL-Lite xmlns=&amp;quot;urn"
    ":schemas-upnp-org:metadata-1-0/DIDL-Lite/&amp;quot; xmlns:dc=&amp;quot"
    ";http://purl.org/dc/elements/1.1/&amp;quot; xmlns:sec=&amp;quot;http:/"
    "/www.sec.co.kr/&amp;quot; xmlns:upnp=&amp;quot;urn:schemas-upnp-org:me"
    "tadata-1-0/upnp/&amp;quot;&amp;gt;&amp;lt;item id=&amp;quot;0&amp;quot"
    "; parentID=&amp;quot;-1&amp;quot; restricted=&amp;quot;false&amp;quot;"
    "&amp;gt;&amp;lt;upnp:class&amp;gt;object.item.audioItem.musicTrack&amp"
    ";lt;/upnp:class&amp;gt;&amp;lt;dc:title&amp;gt;Testrig cast.js&amp;lt;"
    "/dc:title&amp;gt;&amp;lt;res protocolInfo=&amp;quot;http-get:*:audio/m"
    "peg:*&amp;quot;&amp;gt;http://10.77.0.2:8000/test.mp3&amp;lt;/res&amp;"
    "gt;&amp;lt;/item&amp;gt;&amp;lt;/DIDL-Lite&amp;gt;&quot;/&gt;&lt;AVTra"
    "nsportURIMetaData val=&quot;&amp;lt;DIDL-Lite xmlns=&amp;quot;urn:sche"
    "mas-upnp-org:metadata-1-0/DIDL-Lite/&amp;quot; xmlns:dc=&amp;quot;http"
    "://purl.org/dc/elements/1.1/&amp;quot; xmlns:sec=&amp;quot;http://www."
    "sec.co.kr/&amp;quot; xmlns:upnp=&amp;quot;urn:schemas-upnp-org:metadat"
    "a-1-0/upnp/&amp;quot;&amp;gt;&amp;lt;item id=&amp;quot;0&amp;quot; par"
    "entID=&amp;quot;-1&amp;quot; restricted=&amp;quot;false&amp;quot;&amp;"
    "gt;&amp;lt;upnp:class&amp;gt;object.item.audioItem.musicTrack&amp;lt;/"
    "upnp:class&amp;gt;&amp;lt;dc:title&amp;gt;Testrig cast.js&amp;lt;/dc:t"
    "itle&amp;gt;&amp;lt;res protocolInfo=&amp;quot;http-get:*:audio/mpeg:*"
    "&amp;quot;&amp;gt;http://10.77.0.2:8000/test.mp3&amp;lt;/res&amp;gt;&a"
    "mp;lt;/item&amp;gt;&amp;lt;/DIDL-Lite&amp;gt;&quot;/&gt;&lt;/InstanceI"
    "D&gt;&lt;/Event&gt;</LastChange></e:property></e:propertyset>";

// kRygelDescription: the body of rygel-description-response.http.
const char kRygelDescription[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root xmlns=\"urn:schemas-upnp-or"
    "g:device-1-0\" xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\"><specVersio"
    "n><major>1</major><minor>0</minor></specVersion><device><deviceType>ur"
    "n:schemas-upnp-org:device:MediaRenderer:2</deviceType><friendlyName>QT"
    "estRig rygel</friendlyName><manufacturer>Rygel Developers</manufacture"
    "r><manufacturerURL>http://www.rygel-project.org</manufacturerURL><mode"
    "lName>Rygel</modelName><modelNumber>0.42.1</modelNumber><modelURL>http"
    "://www.rygel-project.org</modelURL><UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-0"
    "0000000c001</UDN><iconList><icon><mimetype>image/png</mimetype><width>"
    "120</width><height>120</height><depth>24</depth><url>/Playbin-120x120x"
    "24.png</url></icon><icon><mimetype>image/png</mimetype><width>48</widt"
    "h><height>48</height><depth>24</depth><url>/Playbin-48x48x24.png</url>"
    "</icon><icon><mimetype>image/jpeg</mimetype><width>120</width><height>"
    "120</height><depth>24</depth><url>/Playbin-120x120x24.jpg</url></icon>"
    "<icon><mimetype>image/jpeg</mimetype><width>48</width><height>48</heig"
    "ht><depth>24</depth><url>/Playbin-48x48x24.jpg</url></icon></iconList>"
    "<serviceList><service><serviceType>urn:schemas-upnp-org:service:Connec"
    "tionManager:2</serviceType><serviceId>urn:upnp-org:serviceId:Connectio"
    "nManager</serviceId><SCPDURL>/xml/ConnectionManager.xml</SCPDURL><cont"
    "rolURL>/Control/Playbin/RygelSinkConnectionManager</controlURL><eventS"
    "ubURL>/Event/Playbin/RygelSinkConnectionManager</eventSubURL></service"
    "><service><serviceType>urn:schemas-upnp-org:service:AVTransport:2</ser"
    "viceType><serviceId>urn:upnp-org:serviceId:AVTransport</serviceId><SCP"
    "DURL>/xml/AVTransport2.xml</SCPDURL><controlURL>/Control/Playbin/Rygel"
    "AVTransport</controlURL><eventSubURL>/Event/Playbin/RygelAVTransport</"
    "eventSubURL></service><service><serviceType>urn:schemas-upnp-org:servi"
    "ce:RenderingControl:2</serviceType><serviceId>urn:upnp-org:serviceId:R"
    "enderingControl</serviceId><SCPDURL>/xml/RenderingControl2.xml</SCPDUR"
    "L><controlURL>/Control/Playbin/RygelRenderingControl</controlURL><even"
    "tSubURL>/Event/Playbin/RygelRenderingControl</eventSubURL></service></"
    "serviceList><dlna:X_DLNADOC>DMR-1.51</dlna:X_DLNADOC></device></root>";

// kRygelRenderingControlScpd: the body of rygel-scpd-renderingcontrol-response.http.
const char kRygelRenderingControlScpd[] =
    "<?xml version=\"1.0\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><s"
    "pecVersion><major>1</major><minor>0</minor></specVersion><actionList><"
    "action><name>ListPresets</name><argumentList><argument><name>InstanceI"
    "D</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Inst"
    "anceID</relatedStateVariable></argument><argument><name>CurrentPresetN"
    "ameList</name><direction>out</direction><relatedStateVariable>PresetNa"
    "meList</relatedStateVariable></argument></argumentList></action><actio"
    "n><name>SelectPreset</name><argumentList><argument><name>InstanceID</n"
    "ame><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Instance"
    "ID</relatedStateVariable></argument><argument><name>PresetName</name><"
    "direction>in</direction><relatedStateVariable>A_ARG_TYPE_PresetName</r"
    "elatedStateVariable></argument></argumentList></action><action><name>G"
    "etMute</name><argumentList><argument><name>InstanceID</name><direction"
    ">in</direction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedSta"
    "teVariable></argument><argument><name>Channel</name><direction>in</dir"
    "ection><relatedStateVariable>A_ARG_TYPE_Channel</relatedStateVariable>"
    "</argument><argument><name>CurrentMute</name><direction>out</direction"
    "><relatedStateVariable>Mute</relatedStateVariable></argument></argumen"
    "tList></action><action><name>SetMute</name><argumentList><argument><na"
    "me>InstanceID</name><direction>in</direction><relatedStateVariable>A_A"
    "RG_TYPE_InstanceID</relatedStateVariable></argument><argument><name>Ch"
    "annel</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_"
    "Channel</relatedStateVariable></argument><argument><name>DesiredMute</"
    "name><direction>in</direction><relatedStateVariable>Mute</relatedState"
    "Variable></argument></argumentList></action><action><name>GetVolume</n"
    "ame><argumentList><argument><name>InstanceID</name><direction>in</dire"
    "ction><relatedStateVariable>A_ARG_TYPE_InstanceID</relatedStateVariabl"
    "e></argument><argument><name>Channel</name><direction>in</direction><r"
    "elatedStateVariable>A_ARG_TYPE_Channel</relatedStateVariable></argumen"
    "t><argument><name>CurrentVolume</name><direction>out</direction><relat"
    "edStateVariable>Volume</relatedStateVariable></argument></argumentList"
    "></action><action><name>SetVolume</name><argumentList><argument><name>"
    "InstanceID</name><direction>in</direction><relatedStateVariable>A_ARG_"
    "TYPE_InstanceID</relatedStateVariable></argument><argument><name>Chann"
    "el</name><direction>in</direction><relatedStateVariable>A_ARG_TYPE_Cha"
    "nnel</relatedStateVariable></argument><argument><name>DesiredVolume</n"
    "ame><direction>in</direction><relatedStateVariable>Volume</relatedStat"
    "eVariable></argument></argumentList></action></actionList><serviceStat"
    "eTable><stateVariable sendEvents=\"yes\"><name>LastChange</name><dataTyp"
    "e>string</dataType></stateVariable><stateVariable sendEvents=\"no\"><nam"
    "e>PresetNameList</name><dataType>string</dataType></stateVariable><sta"
    "teVariable sendEvents=\"no\"><name>Mute</name><dataType>boolean</dataTyp"
    "e></stateVariable><stateVariable sendEvents=\"no\"><name>Volume</name><d"
    "ataType>ui2</dataType><allowedValueRange><minimum>0</minimum><maximum>"
    "100</maximum><step>1</step></allowedValueRange></stateVariable><stateV"
    "ariable sendEvents=\"no\"><name>A_ARG_TYPE_Channel</name><dataType>strin"
    "g</dataType><allowedValueList><allowedValue>Master</allowedValue></all"
    "owedValueList></stateVariable><stateVariable sendEvents=\"no\"><name>A_A"
    "RG_TYPE_InstanceID</name><dataType>ui4</dataType></stateVariable><stat"
    "eVariable sendEvents=\"no\"><name>A_ARG_TYPE_PresetName</name><dataType>"
    "string</dataType><allowedValueList><allowedValue>FactoryDefaults</allo"
    "wedValue></allowedValueList></stateVariable></serviceStateTable></scpd"
    ">";

// Pairs a trace label with a captured body so a failing loop iteration names its document.
struct Document {
  // Passed to SCOPED_TRACE by the whole-document tests.
  const char* name;
  // A NUL-terminated body in static storage; copying it into std::string keeps the bytes up to the
  // first NUL.
  const char* text;
};

// The set walked by the stream-split and round-trip tests. kNodeSetUri and
// kGmediarenderDescription come from the shared samples header, not from this file.
const Document kDocuments[] = {
    {"gupnp SetAVTransportURI", kGupnpSetUri},
    {"node SetAVTransportURI", kNodeSetUri},
    {"gmediarender GetMute response", kGmediarenderGetMute},
    {"gmediarender fault", kGmediarenderFault},
    {"rygel fault", kRygelFault},
    {"gmediarender LastChange", kGmediarenderLastChange},
    {"rygel LastChange", kRygelLastChange},
    {"gmediarender description", kGmediarenderDescription},
    {"rygel description", kRygelDescription},
    {"rygel RenderingControl SCPD", kRygelRenderingControlScpd},
};

using Tree = std::unique_ptr<TMV_XmlElementNode>;

// Parses a complete buffer and hands ownership of the root to the caller. The tree pointer starts
// null, so a parse that produces nothing yields an empty Tree, which every caller checks with
// ASSERT_NE before use.
Tree Parse(const std::string& text) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  TMV_Result result = parser.Parse(text.data(), text.size(), tree);
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void. The streamed result name makes the failing code readable in the test log.
  EXPECT_EQ(TMV_SUCCESS, result) << TMV_ResultName(result);
  // The unique_ptr now owns the root, so the whole tree is released when the caller's Tree goes
  // out of scope.
  return Tree(tree);
}

// Serializes a tree with the given indentation into a TMV_String and returns the bytes as a
// std::string so tests can compare outputs directly.
std::string Write(const TMV_XmlElementNode& root, uint32_t indentation) {
  TMV_String text;
  // EXPECT, not ASSERT, for the same non-void reason as in Parse; on failure the text is still
  // returned, whatever it holds.
  EXPECT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter(indentation).Serialize(&root, &text, false));
  // Copies by explicit length rather than up to the first NUL, so the comparison covers every byte
  // the writer produced.
  return std::string(text.GetChars(), text.GetLength());
}

// Returns a std::string so EXPECT_EQ against a literal compares contents rather than pointers. A
// missing text becomes "(null)" instead of a null dereference, and it shows up in the failure
// message.
std::string Text(const TMV_String* text) { return text != nullptr ? text->GetChars() : "(null)"; }

// Compares two trees node by node: names, attributes, declarations, texts.
void ExpectSameTree(const TMV_XmlElementNode& a, const TMV_XmlElementNode& b) {
  // Prefix and tag come first. ASSERT leaves only this call, so a caller comparing a parent keeps
  // checking the siblings that follow.
  ASSERT_EQ(a.GetPrefix(), b.GetPrefix());
  ASSERT_EQ(a.GetTag(), b.GetTag());
  // Equal counts let the loop below advance y in step with x and stop on x alone without running
  // past b's list.
  ASSERT_EQ(a.GetAttributes().GetItemCount(), b.GetAttributes().GetItemCount());
  for (auto *x = a.GetAttributes().GetFirstNode(), *y = b.GetAttributes().GetFirstNode();
       x != nullptr; x = x->GetNext(), y = y->GetNext()) {
    // Attributes are compared position by position, so the same attributes in a different order
    // count as different trees.
    EXPECT_EQ(x->GetItem()->GetPrefix(), y->GetItem()->GetPrefix());
    EXPECT_EQ(x->GetItem()->GetName(), y->GetItem()->GetName());
    EXPECT_EQ(x->GetItem()->GetValue(), y->GetItem()->GetValue());
  }
  // Either both elements declare namespaces or neither does; only then is it safe to read both
  // maps.
  ASSERT_EQ(a.GetNamespaceMap() == nullptr, b.GetNamespaceMap() == nullptr);
  if (a.GetNamespaceMap() != nullptr) {
    const auto& aEntries = a.GetNamespaceMap()->GetEntries();
    const auto& bEntries = b.GetNamespaceMap()->GetEntries();
    // As with attributes, equal entry counts make the lockstep walk safe.
    ASSERT_EQ(aEntries.GetItemCount(), bEntries.GetItemCount());
    for (auto *x = aEntries.GetFirstNode(), *y = bEntries.GetFirstNode(); x != nullptr;
         x = x->GetNext(), y = y->GetNext()) {
      // Each declaration must match in prefix and URI at the same position.
      EXPECT_EQ(x->GetItem()->GetPrefix(), y->GetItem()->GetPrefix());
      EXPECT_EQ(x->GetItem()->GetUri(), y->GetItem()->GetUri());
    }
  }
  // Child counts must agree before the paired walk, which includes whitespace texts between
  // elements.
  ASSERT_EQ(a.GetChildren().GetItemCount(), b.GetChildren().GetItemCount());
  for (auto *x = a.GetChildren().GetFirstNode(), *y = b.GetChildren().GetFirstNode(); x != nullptr;
       x = x->GetNext(), y = y->GetNext()) {
    const TMV_XmlNode* xNode = x->GetItem();
    const TMV_XmlNode* yNode = y->GetItem();
    // Equal node types guarantee that when x is a text node, y's AsTextNode is non-null too.
    ASSERT_EQ(xNode->GetType(), yNode->GetType());
    // Texts are compared by content. Every other child is compared as an element by recursing, so
    // the depth follows the document's nesting.
    if (xNode->AsTextNode() != nullptr) {
      EXPECT_EQ(xNode->AsTextNode()->GetText(), yNode->AsTextNode()->GetText());
    } else {
      ExpectSameTree(*xNode->AsElementNode(), *yNode->AsElementNode());
    }
  }
}

// Reuses one parser object for every feed, so each Parse call must start without leftover state
// from the previous document or chunking.
TEST(XmlWireDocuments, parse_whole_and_from_a_stream_split_at_every_byte) {
  for (const Document& document : kDocuments) {
    SCOPED_TRACE(document.name);
    // The std::string copy gives EverySplit and Parse the body's size without a separate strlen.
    const std::string text = document.text;
    // The whole-buffer parse is the reference every streamed parse must equal.
    Tree whole = Parse(text);
    ASSERT_NE(nullptr, whole);
    TMV_XmlParser parser;
    // EverySplit yields feeds that deliver the same bytes cut at different points; each feed's
    // Name joins the trace so a failure names the cut.
    for (const quorbel_test::Feed& feed : quorbel_test::EverySplit(text, quorbel_test::kEveryCut)) {
      SCOPED_TRACE(feed.Name());
      // Each feed builds its own stream, owned here and freed after that iteration.
      std::unique_ptr<quorbel_test::TestInputStream> stream(feed.NewSource());
      TMV_XmlElementNode* tree = nullptr;
      // A failed streamed parse stops the test at once; comparing against an absent tree is
      // meaningless.
      ASSERT_EQ(TMV_SUCCESS, parser.Parse(*stream, tree));
      // Takes ownership before comparing, so the tree is freed however ExpectSameTree ends.
      Tree owner(tree);
      ExpectSameTree(*whole, *tree);
      // ExpectSameTree's assertions only leave that function, so the failure is checked here.
      // Returning stops one bad split from producing a report for every remaining cut and
      // document.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Checks that writing is faithful and stable. A written tree must read back to the same tree, and
// writing that reread tree must give exactly the same bytes, so one pass reaches a fixed form.
TEST(XmlWireDocuments, read_back_the_same_tree_after_writing) {
  for (const Document& document : kDocuments) {
    SCOPED_TRACE(document.name);
    Tree original = Parse(document.text);
    ASSERT_NE(nullptr, original);
    // Indentation 0 adds no whitespace texts, which is why the reread tree can match node for
    // node.
    std::string written = Write(*original, 0);
    Tree reread = Parse(written);
    ASSERT_NE(nullptr, reread);
    ExpectSameTree(*original, *reread);
    // Byte equality of the second write shows that nothing drifts, such as attribute order or
    // escaping, when a tree is written, read and written again.
    EXPECT_EQ(written, Write(*reread, 0));
    // Indenting adds blank texts, so only the reading back is checked.
    EXPECT_NE(nullptr, Parse(Write(*original, 2)));

    // The stream form writes the same bytes.
    TMV_StringOutputStream stream(64);
    // A default-constructed writer writing to a stream must produce the same bytes as the
    // indentation-0 string form.
    EXPECT_EQ(TMV_SUCCESS, TMV_XmlTreeWriter().Serialize(original.get(), stream, false));
    EXPECT_EQ(written, std::string(stream.GetString().GetChars(), stream.GetString().GetLength()));
  }
}

// Parses each SetAVTransportURI envelope, reads its arguments, and then parses the
// CurrentURIMetaData text as a document of its own. The expected title is the text after both
// levels of unescaping.
TEST(XmlWireDocuments, soap_requests_carry_their_arguments_and_metadata) {
  struct Row {
    // Filled with __LINE__ so the trace points at the failing row.
    int line;
    const char* body;
    const char* uri;
    const char* title;
  };
  // In kGupnpSetUri the title is sent as "Wire &amp;amp; capture MP4". The first parse gives
  // "&amp;" inside the metadata text, and the second gives the expected "&".
  const Row rows[] = {
      {__LINE__, kGupnpSetUri, "http://10.77.0.2:8000/test.mp4", "Wire & capture MP4"},
      {__LINE__, kNodeSetUri, "http://10.77.0.2:8000/test.mp3", "Node <cast> & \"quotes\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Tree envelope = Parse(row.body);
    ASSERT_NE(nullptr, envelope);
    // With "*" as the namespace, the lookup must find encodingStyle even though it carries the s
    // prefix.
    EXPECT_EQ("http://schemas.xmlsoap.org/soap/encoding/",
              Text(envelope->GetAttribute("encodingStyle", "*")));
    const char* soap = "http://schemas.xmlsoap.org/soap/envelope/";
    // Body is found by the envelope's namespace URI, not by the s prefix that bound it.
    TMV_XmlElementNode* body = envelope->GetChild("Body", soap);
    ASSERT_NE(nullptr, body);
    TMV_XmlElementNode* action =
        body->GetChild("SetAVTransportURI", "urn:schemas-upnp-org:service:AVTransport:1");
    ASSERT_NE(nullptr, action);
    // InstanceID has no prefix and no default namespace in scope, so the one-argument lookup finds
    // it. These chained calls assume the child exists.
    EXPECT_EQ("0", Text(action->GetChild("InstanceID")->GetText()));
    EXPECT_EQ(row.uri, Text(action->GetChild("CurrentURI")->GetText()));

    // The element's text is the DIDL document after one level of unescaping, for example
    // "&lt;DIDL-Lite" becoming "<DIDL-Lite", which is then parsed on its own.
    Tree didl = Parse(Text(action->GetChild("CurrentURIMetaData")->GetText()));
    ASSERT_NE(nullptr, didl);
    // The root's namespace comes from its default xmlns declaration.
    EXPECT_EQ("urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/", Text(didl->GetNamespace()));
    TMV_XmlElementNode* item = didl->GetChild("item", "*");
    ASSERT_NE(nullptr, item);
    // The title is dc:title, reached through the dc prefix's URI.
    TMV_XmlElementNode* title = item->GetChild("title", "http://purl.org/dc/elements/1.1/");
    ASSERT_NE(nullptr, title);
    EXPECT_EQ(row.title, Text(title->GetText()));
  }
}

// The GetMute sample mixes "\n" and "\r\n" line ends and has a space between the closing Body and
// Envelope tags. The two fault samples are laid out line by line and on a single line.
TEST(XmlWireDocuments, soap_responses_and_faults_read_with_their_odd_line_ends) {
  Tree mute = Parse(kGmediarenderGetMute);
  ASSERT_NE(nullptr, mute);
  // Chained without null checks between, so a missing Body crashes instead of failing cleanly; the
  // ASSERT below covers only the last step.
  TMV_XmlElementNode* response = mute->GetChild("Body", "*")->GetChild("GetMuteResponse", "*");
  ASSERT_NE(nullptr, response);
  // The line ends lie outside CurrentMute, so its text must be exactly "1".
  EXPECT_EQ("1", Text(response->GetChild("CurrentMute")->GetText()));

  for (const char* body : {kGmediarenderFault, kRygelFault}) {
    Tree fault = Parse(body);
    ASSERT_NE(nullptr, fault);
    TMV_XmlElementNode* detail =
        fault->GetChild("Body", "*")->GetChild("Fault", "*")->GetChild("detail");
    ASSERT_NE(nullptr, detail);
    // UPnPError declares its own default namespace, so it is found by that URI.
    TMV_XmlElementNode* error = detail->GetChild("UPnPError", "urn:schemas-upnp-org:control-1-0");
    ASSERT_NE(nullptr, error);
    EXPECT_NE(nullptr, error->GetChild("errorCode", "*"));
  }
}

// A LastChange value is escaped XML inside an event property, and the track metadata inside it is
// escaped once more within a val attribute, so three parses are needed. In the first sample,
// "&amp;lt;DIDL-Lite" reads as "&lt;DIDL-Lite" after the first parse and "<DIDL-Lite" after the
// second.
TEST(XmlWireDocuments, last_change_values_hold_documents_of_their_own) {
  struct Row {
    int line;
    const char* body;
    const char* variable;
    const char* value;
    const char* title;  // of the track metadata, or null
  };
  // The first sample's event text keeps an XML declaration and "\r\n" separators. The second uses
  // self-closing elements and &quot; around its values.
  const Row rows[] = {
      {__LINE__, kGmediarenderLastChange, "TransportState", "PLAYING", "Testrig MP4"},
      {__LINE__, kRygelLastChange, "AVTransportURI", "http://10.77.0.2:8000/test.mp3",
       "Testrig cast.js"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Tree propertySet = Parse(row.body);
    ASSERT_NE(nullptr, propertySet);
    TMV_XmlElementNode* property =
        propertySet->GetChild("property", "urn:schemas-upnp-org:event-1-0");
    ASSERT_NE(nullptr, property);
    // Checked before the next line dereferences it.
    ASSERT_NE(nullptr, property->GetChild("LastChange"));
    // The second parse: the unescaped LastChange text as its own document.
    Tree event = Parse(Text(property->GetChild("LastChange")->GetText()));
    ASSERT_NE(nullptr, event);
    const char* avt = "urn:schemas-upnp-org:metadata-1-0/AVT/";
    // The Event's default xmlns puts InstanceID and its children in the AVT namespace.
    TMV_XmlElementNode* instance = event->GetChild("InstanceID", avt);
    ASSERT_NE(nullptr, instance);
    ASSERT_NE(nullptr, instance->GetChild(row.variable, avt));
    // The state variable's value is held in its val attribute, not in text.
    EXPECT_EQ(row.value, Text(instance->GetChild(row.variable, avt)->GetAttribute("val")));
    // The third parse reads the metadata held in the val attribute of CurrentTrackMetaData.
    Tree didl = Parse(Text(instance->GetChild("CurrentTrackMetaData", avt)->GetAttribute("val")));
    ASSERT_NE(nullptr, didl);
    // "*" matches the DIDL default namespace for item and the dc prefix for title.
    EXPECT_EQ(row.title, Text(didl->GetChild("item", "*")->GetChild("title", "*")->GetText()));
  }
}

// Checks namespace-aware lookup on two device descriptions and one service description.
TEST(XmlWireDocuments, descriptions_and_scpds_read_in_the_device_namespace) {
  const char* device = "urn:schemas-upnp-org:device-1-0";
  for (const char* body : {kGmediarenderDescription, kRygelDescription}) {
    Tree root = Parse(body);
    ASSERT_NE(nullptr, root);
    // The root declares a default namespace, so device is in it; a lookup without a namespace must
    // not match it.
    EXPECT_EQ(nullptr, root->GetChild("device"));
    TMV_XmlElementNode* node = root->GetChild("device", device);
    ASSERT_NE(nullptr, node);
    // find returning 0 means the friendly name starts with "QTestRig".
    EXPECT_EQ(0u, Text(node->GetChild("friendlyName", device)->GetText()).find("QTestRig"));
    TMV_XmlElementNode* services = node->GetChild("serviceList", device);
    ASSERT_NE(nullptr, services);
    // The third argument is a zero-based index among matching children. In kRygelDescription the
    // three services occupy indexes 0 to 2, so index 2 exists and index 3 does not.
    EXPECT_NE(nullptr, services->GetChild("service", device, 2));
    EXPECT_EQ(nullptr, services->GetChild("service", device, 3));
  }
  // No null checks here: X_DLNADOC is reached through the URI bound to the dlna prefix on the
  // root.
  Tree rygel = Parse(kRygelDescription);
  EXPECT_EQ("DMR-1.51", Text(rygel->GetChild("device", "*")
                                 ->GetChild("X_DLNADOC", "urn:schemas-dlna-org:device-1-0")
                                 ->GetText()));

  Tree scpd = Parse(kRygelRenderingControlScpd);
  ASSERT_NE(nullptr, scpd);
  const char* service = "urn:schemas-upnp-org:service-1-0";
  TMV_XmlElementNode* table = scpd->GetChild("serviceStateTable", service);
  ASSERT_NE(nullptr, table);
  // Counts stateVariable children by probing indexes until the lookup returns null. The sample's
  // table holds seven, which clears the bound of more than five.
  int variables = 0;
  while (table->GetChild("stateVariable", service, variables) != nullptr) ++variables;
  EXPECT_GT(variables, 5);
  // Without an index the first match is returned, LastChange, the only variable with sendEvents
  // set to "yes".
  EXPECT_EQ("yes", Text(table->GetChild("stateVariable", service)->GetAttribute("sendEvents")));
}

}  // namespace
