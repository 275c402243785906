// Reading and writing the documents the device exchanges: a SOAP request
// carrying DIDL-Lite metadata, a 20 KiB DIDL-Lite document and a device
// description. Each read is measured beside libexpat reading the same
// bytes with callbacks that only count, as a yardstick.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/bench/support/BenchSummary.h"
#include "runtime/tests/support/XmlWireSamples.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "runtime/xml/TMV_XmlTreeWriter.h"

namespace {

// Captured byte for byte: a control point's SOAP request and a renderer's
// description.
const char* const kSoapEnvelope = quorbel_test::kNodeSetUri;
const char* const kDescription = quorbel_test::kGmediarenderDescription;

// A browse result of the size a media server answers with: items with a
// title, a class, a resource and a few escaped characters, about 20 KiB.
std::string MakeDidlLite() {
  // The root declares all four prefixes used by the items, so every prefixed name inside resolves.
  std::string text =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  // The size check happens before each item is added, so the loop stops at the first item that
  // brings the text to at least 20080 bytes (20 * 1024 - 400). The last item can overshoot that
  // mark, and the closing tag adds a few more bytes.
  for (int i = 0; text.size() < 20 * 1024 - 400; ++i) {
    std::string n = std::to_string(i);
    text += "<item id=\"" + n + "\" parentID=\"0\" restricted=\"1\">";
    // The escaped ampersand gives every title an entity for the reader to decode; the number n
    // makes each item's text differ.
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

// The function-local static builds all three documents once, on the first call, which happens
// before any timed loop. So the DIDL-Lite construction is never timed. Indexes 0 to 2 follow the
// DenseRange registration and the order of DocumentName.
const std::string& Document(int which) {
  static const std::string documents[] = {kSoapEnvelope, MakeDidlLite(), kDescription};
  return documents[which];
}

// The names must stay in the same order as the documents in Document.
const char* DocumentName(int which) {
  static const char* names[] = {"soap_envelope", "didl_lite_20k", "description"};
  return names[which];
}

// Used where a tree must exist before timing begins; the whole program aborts, because the write
// benchmark would have nothing to serialize.
TMV_XmlElementNode* ParseOrDie(const std::string& text) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  if (parser.Parse(text.data(), text.size(), tree) != TMV_SUCCESS) {
    fprintf(stderr, "bench_xml: the document does not parse\n");
    abort();
  }
  return tree;
}

// Each iteration builds a new parser and tree and then deletes the tree, so allocation and freeing
// are timed with the parse. DoNotOptimize keeps the Parse call from being discarded.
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
  // The tree is parsed once, outside the loop, so only serialization is timed.
  TMV_XmlElementNode* tree = ParseOrDie(text);
  size_t written = 0;
  for (auto _ : state) {
    TMV_String out;
    benchmark::DoNotOptimize(TMV_XmlTreeWriter(0).Serialize(tree, &out, true));
    // Only the last length is kept, and bytes processed multiply it by the iteration count: 1000
    // iterations of a 5000-byte output report 5,000,000 bytes.
    written = out.GetLength();
  }
  delete tree;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

// The counters give expat's callbacks a small amount of real work, so the yardstick cannot reduce
// to empty calls.
struct ExpatCounts {
  long elements = 0;
  long attributes = 0;
  long characters = 0;
};

void XMLCALL OnExpatStart(void* data, const XML_Char*, const XML_Char** attributes) {
  auto* counts = static_cast<ExpatCounts*>(data);
  ++counts->elements;
  // Expat hands attributes as name/value pairs ending in a null pointer, so stepping by two counts
  // each attribute once; {"id","0","parentID","0",null} counts 2.
  for (const XML_Char** attribute = attributes; *attribute != nullptr; attribute += 2) {
    ++counts->attributes;
  }
}

void XMLCALL OnExpatEnd(void*, const XML_Char*) {}

void XMLCALL OnExpatText(void* data, const XML_Char*, int length) {
  // Expat may split one text run across several calls, so summing the lengths gives the total
  // character count.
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
    // The final flag 1 parses the whole document in one call. A failure marks the run skipped but
    // does not stop the loop.
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_OK) {
      state.SkipWithError("expat refused the document");
    }
    benchmark::DoNotOptimize(counts.elements);
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// DenseRange(0, 2) registers one run per document, named like "BM_ParseTree/1"; ThreeRates looks
// the runs up by those names.
BENCHMARK(BM_ParseTree)->DenseRange(0, 2);
BENCHMARK(BM_ParseExpat)->DenseRange(0, 2);
BENCHMARK(BM_WriteTree)->DenseRange(0, 2);

// Megabytes per second of the three documents, as "a / b / c".
std::string ThreeRates(const quorbel_bench::SummaryReporter& runs, const std::string& name) {
  std::string text;
  for (int which = 0; which < 3; ++which) {
    // bytes_per_second comes from SetBytesProcessed; dividing by 1e6 turns 85,300,000 into "85". A
    // missing run yields NaN, which prints as "n/a".
    double rate = runs.Counter(name + "/" + std::to_string(which), "bytes_per_second");
    // The separator is added only before the second and third values.
    text += (which == 0 ? "" : " / ") + quorbel_bench::Fixed(rate / 1e6, 0);
  }
  return text + " MB/s";
}

}  // namespace

int main(int argc, char** argv) {
  return quorbel_bench::RunWithSummary(argc, argv, [](const quorbel_bench::SummaryReporter& runs) {
    // The libexpat rates appear in parentheses beside the reader's rates, document by document in
    // the same order.
    quorbel_bench::SummaryLine("XML read: SOAP / DIDL-Lite 20 KiB / description",
                               ThreeRates(runs, "BM_ParseTree") + " (libexpat counting " +
                                   ThreeRates(runs, "BM_ParseExpat") + ")");
    quorbel_bench::SummaryLine("XML write: SOAP / DIDL-Lite 20 KiB / description",
                               ThreeRates(runs, "BM_WriteTree"));
  });
}
