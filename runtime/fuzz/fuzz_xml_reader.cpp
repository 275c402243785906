// Feeds arbitrary bytes to the XML reader. Whatever it accepts must come
// back through the writer as text that it reads again into the same tree:
// a document that a controller sent, once written into an event, must stay
// readable for every other controller.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/fuzz/FuzzSupport.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "runtime/xml/TMV_XmlTreeWriter.h"

using quorbel_fuzz::PieceStream;

namespace {

using Tree = std::unique_ptr<TMV_XmlElementNode>;

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "fuzz_xml_reader: %s\n", what);
    abort();
  }
}

Tree Parse(const char* bytes, size_t size, TMV_Result* result) {
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  *result = parser.Parse(bytes, size, tree);
  Check((*result == TMV_SUCCESS) == (tree != nullptr), "a tree exactly on success");
  return Tree(tree);
}

TMV_String Write(const TMV_XmlElementNode& tree, uint32_t indentation) {
  TMV_String text;
  Check(TMV_XmlTreeWriter(indentation).Serialize(&tree, &text, indentation != 0) == TMV_SUCCESS,
        "writing succeeds");
  return text;
}

bool SameText(const TMV_String& a, const TMV_String& b) {
  return a.GetLength() == b.GetLength() && memcmp(a.GetChars(), b.GetChars(), a.GetLength()) == 0;
}

// The same document read from a stream in small pieces gives exactly the
// outcome of the whole parse.
void CheckStream(const uint8_t* data, size_t size, TMV_Result wholeResult,
                 const TMV_String* wholeText) {
  PieceStream stream(data, size, size != 0 ? 1 + data[0] % 7 : 1);
  TMV_XmlParser parser;
  TMV_XmlElementNode* tree = nullptr;
  uint64_t read = 0;
  TMV_Result result = parser.Parse(stream, read, tree);
  Tree owner(tree);
  Check(result == wholeResult, "the streamed parse gives the whole parse's result");
  Check(result != TMV_SUCCESS || read == size, "the stream is read to its end");
  if (wholeText != nullptr) Check(SameText(Write(*tree, 0), *wholeText), "the streamed tree");
}

// The same document fed in two incremental pieces gives the same outcome.
void CheckSplit(const uint8_t* data, size_t size, TMV_Result wholeResult,
                const TMV_String* wholeText) {
  size_t split = size > 1 ? (data[size / 2] * 131u + data[0]) % size : 0;
  TMV_XmlParser parser;
  TMV_XmlElementNode* first = nullptr;
  TMV_XmlElementNode* second = nullptr;
  const char* bytes = reinterpret_cast<const char*>(data);
  TMV_Result result = parser.Parse(bytes, split, first, true);
  Tree firstOwner(first);
  if (result == TMV_SUCCESS) result = parser.Parse(bytes + split, size - split, second, true);
  Tree secondOwner(second);
  TMV_XmlElementNode* root = first != nullptr ? first : second;
  if (result == TMV_SUCCESS && root == nullptr) result = TMV_ERROR_XML_NO_ROOT;
  // A whole parse also refuses a document cut inside a character, which
  // pieces cannot know about.
  if (wholeResult == TMV_ERROR_INVALID_SYNTAX &&
      (result == TMV_SUCCESS || result == TMV_ERROR_XML_NO_ROOT)) {
    return;
  }
  Check(result == wholeResult, "the split parse gives the whole parse's result");
  if (wholeText != nullptr) Check(SameText(Write(*root, 0), *wholeText), "the split tree");
}

// With a byte limit the reader gives the same tree while the limit holds
// what the unlimited parse took, refuses the document below it, and never
// counts past the limit.
void CheckLimit(const uint8_t* data, size_t size, uint64_t taken, const TMV_String& wholeText) {
  const uint64_t limit = taken - taken * data[size - 1] / 512;
  TMV_XmlParser parser;
  parser.SetMaxBytes(limit);
  TMV_XmlElementNode* tree = nullptr;
  TMV_Result result = parser.Parse(reinterpret_cast<const char*>(data), size, tree);
  Tree owner(tree);
  Check(parser.GetBytesTaken() <= limit, "the count stays within the limit");
  if (limit < taken) {
    Check(result == TMV_ERROR_INVALID_SYNTAX, "a document past the limit is refused");
  } else {
    Check(result == TMV_SUCCESS && SameText(Write(*tree, 0), wholeText), "the limited tree");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMV_Result result;
  Tree tree = Parse(reinterpret_cast<const char*>(data), size, &result);
  if (tree == nullptr) {
    CheckSplit(data, size, result, nullptr);
    CheckStream(data, size, result, nullptr);
    return 0;
  }

  TMV_String written = Write(*tree, 0);
  CheckSplit(data, size, result, &written);
  CheckStream(data, size, result, &written);
  {
    TMV_XmlParser counting;
    TMV_XmlElementNode* again = nullptr;
    Check(counting.Parse(reinterpret_cast<const char*>(data), size, again) == TMV_SUCCESS,
          "the document reads again");
    delete again;
    CheckLimit(data, size, counting.GetBytesTaken(), written);
  }
  Tree reread = Parse(written.GetChars(), written.GetLength(), &result);
  Check(reread != nullptr, "the written document reads back");
  Check(SameText(Write(*reread, 0), written), "reading back gives the same tree");

  TMV_String indented = Write(*tree, 2);
  Check(Parse(indented.GetChars(), indented.GetLength(), &result) != nullptr,
        "the indented document reads back");

  TMV_String canonical;
  Check(TMV_XmlCanonicalWriter().Serialize(tree.get(), &canonical, false) == TMV_SUCCESS,
        "canonical writing succeeds");
  Check(Parse(canonical.GetChars(), canonical.GetLength(), &result) != nullptr,
        "the canonical document reads back");
  return 0;
}
