// Reading and writing the documents the device exchanges: a SOAP request
// carrying DIDL-Lite metadata, a 20 KiB DIDL-Lite document and a device
// description. Each read is measured beside libexpat reading the same
// bytes with callbacks that only count, as a yardstick.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "runtime/xml/TMV_XmlTreeWriter.h"

namespace {

// Captured from a control point (the SOAP request) and from a renderer (the
// description), byte for byte.
const char kSoapEnvelope[] =
    "<?xml version='1.0' encoding='utf-8'?>\n"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/"
    "\" xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:SetAV"
    "TransportURI xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><Ins"
    "tanceID>0</InstanceID><CurrentURI>http://10.77.0.2:8000/test.mp3</Curr"
    "entURI><CurrentURIMetaData>&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:m"
    "etadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xm"
    "lns:sec=\"http://www.sec.co.kr/\" xmlns:upnp=\"urn:schemas-upnp-org:metad"
    "ata-1-0/upnp/\"&gt;&lt;item id=\"0\" parentID=\"-1\" restricted=\"false\"&gt;"
    "&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;&"
    "lt;dc:title&gt;Node &amp;lt;cast&amp;gt; &amp;amp; \"quotes\"&lt;/dc:tit"
    "le&gt;&lt;dc:creator&gt;Wire Test&lt;/dc:creator&gt;&lt;res protocolIn"
    "fo=\"http-get:*:audio/mpeg:*\"&gt;http://10.77.0.2:8000/test.mp3&lt;/res"
    "&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData></u:SetAVTrans"
    "portURI></s:Body></s:Envelope>";

const char kDescription[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\r\n"
    "<specVersion>\r\n"
    "<major>1</major>\r\n"
    "<minor>0</minor>\r\n"
    "</specVersion>\r\n"
    "<device>\r\n"
    "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\r\n"
    "<presentationURL></presentationURL>\r\n"
    "<friendlyName>QTestRig gmediarender</friendlyName>\r\n"
    "<manufacturer>Ivo Clarysse, Henner Zeller</manufacturer>\r\n"
    "<manufacturerURL>http://github.com/hzeller/gmrender-resurrect</manufac"
    "turerURL>\r\n"
    "<modelDescription>gmediarender 0.1</modelDescription>\r\n"
    "<modelName>gmediarender</modelName>\r\n"
    "<modelNumber>0.1</modelNumber>\r\n"
    "<modelURL>http://github.com/hzeller/gmrender-resurrect</modelURL>\r\n"
    "<UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000a001</UDN>\r\n"
    "<iconList>\r\n"
    "<icon>\r\n"
    "<mimetype>image/png</mimetype>\r\n"
    "<width>64</width>\r\n"
    "<height>64</height>\r\n"
    "<depth>24</depth>\r\n"
    "<url>/upnp/grender-64x64.png</url>\r\n"
    "</icon>\r\n"
    "<icon>\r\n"
    "<mimetype>image/png</mimetype>\r\n"
    "<width>128</width>\r\n"
    "<height>128</height>\r\n"
    "<depth>24</depth>\r\n"
    "<url>/upnp/grender-128x128.png</url>\r\n"
    "</icon>\r\n"
    "</iconList>\r\n"
    "<serviceList>\r\n"
    "<service>\r\n"
    "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>\r"
    "\n"
    "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>\r\n"
    "<SCPDURL>/upnp/rendertransportSCPD.xml</SCPDURL>\r\n"
    "<controlURL>/upnp/control/rendertransport1</controlURL>\r\n"
    "<eventSubURL>/upnp/event/rendertransport1</eventSubURL>\r\n"
    "</service>\r\n"
    "<service>\r\n"
    "<serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</service"
    "Type>\r\n"
    "<serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>\r\n"
    "<SCPDURL>/upnp/renderconnmgrSCPD.xml</SCPDURL>\r\n"
    "<controlURL>/upnp/control/renderconnmgr1</controlURL>\r\n"
    "<eventSubURL>/upnp/event/renderconnmgr1</eventSubURL>\r\n"
    "</service>\r\n"
    "<service>\r\n"
    "<serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceT"
    "ype>\r\n"
    "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>\r\n"
    "<SCPDURL>/upnp/rendercontrolSCPD.xml</SCPDURL>\r\n"
    "<controlURL>/upnp/control/rendercontrol1</controlURL>\r\n"
    "<eventSubURL>/upnp/event/rendercontrol1</eventSubURL>\r\n"
    "</service>\r\n"
    "</serviceList>\r\n"
    "</device>\r\n"
    "<URLBase>http://10.77.0.1:49494/</URLBase>\r\n"
    "</root>\r\n";

// A browse result of the size a media server answers with: items with a
// title, a class, a resource and a few escaped characters, about 20 KiB.
std::string MakeDidlLite() {
  std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  for (int i = 0; text.size() < 20 * 1024 - 400; ++i) {
    std::string n = std::to_string(i);
    text += "<item id=\"" + n + "\" parentID=\"0\" restricted=\"1\">";
    text += "<dc:title>Track " + n + " &amp; friends</dc:title>";
    text += "<dc:creator>Wire Test</dc:creator>";
    text += "<upnp:class>object.item.audioItem.musicTrack</upnp:class>";
    text +=
        "<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01\" "
        "size=\"4077312\" duration=\"0:04:14.000\">http://10.77.0.2:8000/track" +
        n + ".mp3</res>";
    text += "</item>";
  }
  return text + "</DIDL-Lite>";
}

const std::string& Document(int which) {
  static const std::string documents[] = {kSoapEnvelope, MakeDidlLite(), kDescription};
  return documents[which];
}

const char* DocumentName(int which) {
  static const char* names[] = {"soap_envelope", "didl_lite_20k", "description"};
  return names[which];
}

TMV_XmlElementNode* ParseOrDie(const std::string& text) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  if (parser.Parse(text.data(), text.size(), tree) != TMV_SUCCESS) {
    fprintf(stderr, "bench_xml: the document does not parse\n");
    abort();
  }
  return tree;
}

void BM_ParseTree(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    TMV_XmlParser parser;
    TMV_XmlElementNode* tree = nullptr;
    benchmark::DoNotOptimize(parser.Parse(text.data(), text.size(), tree));
    delete tree;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WriteTree(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
  TMV_XmlElementNode* tree = ParseOrDie(text);
  size_t written = 0;
  for (auto _ : state) {
    TMV_String out;
    benchmark::DoNotOptimize(TMV_XmlTreeWriter(0).Serialize(tree, &out, true));
    written = out.GetLength();
  }
  delete tree;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

struct ExpatCounts {
  long elements = 0;
  long attributes = 0;
  long characters = 0;
};

void XMLCALL OnExpatStart(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* counts = static_cast<ExpatCounts*>(data);
  ++counts->elements;
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    ++counts->attributes;
  }
}

void XMLCALL OnExpatEnd(void*, const XML_Char*) {}

void XMLCALL OnExpatText(void* data, const XML_Char*, int length) {
  static_cast<ExpatCounts*>(data)->characters += length;
}

void BM_ParseExpat(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  state.SetLabel(DocumentName(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    // Namespace processing on, as our reader resolves declarations too.
    XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
    ExpatCounts counts;
    XML_SetUserData(parser, &counts);
    XML_SetElementHandler(parser, OnExpatStart, OnExpatEnd);
    XML_SetCharacterDataHandler(parser, OnExpatText);
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
    }
    benchmark::DoNotOptimize(counts.elements);
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ParseTree)->DenseRange(0, 2);
BENCHMARK(BM_ParseExpat)->DenseRange(0, 2);
BENCHMARK(BM_WriteTree)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
