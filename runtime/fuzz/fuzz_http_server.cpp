// Feeds arbitrary bytes, as one kept-alive connection, to the runtime's own
// serving: the responder reads each request and the server answers it
// through a file handler (listing directories, or redirecting them to an
// index), a static handler, or its 404 page. Nothing may crash, hang (a FIFO
// lies in the served tree) or hold memory without bound, and no answer may
// carry a byte of the file that lies outside the served tree, or its name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/http/TMV_HttpFileRequestHandler.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/http/TMV_HttpResponder.h"
#include "runtime/http/TMV_HttpServer.h"
#include "runtime/http/TMV_HttpStaticRequestHandler.h"
#include "runtime/streams/TMV_StringOutputStream.h"
#include "runtime/tests/support/TestStreams.h"

namespace {

// The content and name of the file outside the served tree.
constexpr const char* kSecret = "TOPSECRET";

void Check(bool condition) {
  if (!condition) std::abort();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// root/TOPSECRET (outside) and root/www, the served tree, with links that
// stay inside it and links that lead out.
std::string MakeTree() {
  char pattern[] = "/tmp/quorbel-fuzz-server-XXXXXX";
  Check(mkdtemp(pattern) != nullptr);
  std::string root = pattern;
  std::string www = root + "/www";
  Check(mkdir(www.c_str(), 0755) == 0);
  WriteFile(root + "/" + kSecret, kSecret);
  WriteFile(www + "/hello.txt", "hello world");
  WriteFile(www + "/@STDIN", "a file");
  Check(mkdir((www + "/sub").c_str(), 0755) == 0);
  WriteFile(www + "/sub/index.html", "index");
  WriteFile(www + "/sub/a b.mp4", "0123456789");
  Check(symlink("hello.txt", (www + "/in").c_str()) == 0);
  Check(symlink("../TOPSECRET", (www + "/out").c_str()) == 0);
  Check(symlink("..", (www + "/up").c_str()) == 0);
  Check(symlink(root.c_str(), (www + "/sub/root").c_str()) == 0);
  Check(mkfifo((www + "/fifo").c_str(), 0644) == 0);
  return root;
}

// The tree, made at the first input and removed when the fuzzer exits.
const std::string& Root() {
  static const std::string root = MakeTree();
  static const int removal = std::atexit([] {
    std::error_code ignored;  // a leftover directory in /tmp is harmless
    std::filesystem::remove_all(Root(), ignored);
  });
  (void)removal;
  return root;
}

TMV_HttpServer& Server() {
  static TMV_HttpServer* server = [] {
    static const std::string www = Root() + "/www";
    auto* made = new TMV_HttpServer();
    // A handler and a path are given: the adds cannot fail.
    (void)made->AddRequestHandler(new TMV_HttpFileRequestHandler("/files", www.c_str(), true),
                                  "/files", true, true);
    (void)made->AddRequestHandler(
        new TMV_HttpFileRequestHandler("/idx", www.c_str(), true, "index.html"), "/idx", true,
        true);
    (void)made->AddRequestHandler(new TMV_HttpFileRequestHandler("", www.c_str()), "/", true, true);
    (void)made->AddRequestHandler(new TMV_HttpStaticRequestHandler("static", "text/plain"), "/s",
                                  false, true);
    return made;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TMV_HttpServer& server = Server();
  uint32_t piece = data[0] % 8 + 1;
  if (data[0] >= 128) piece = 4096;
  // A few bytes per read, as a slow connection hands them out, and neither
  // seekable nor sized, as a socket.
  auto* connection = new quorbel_test::TestInputStream(
      std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  connection->maxPerRead = piece;
  connection->seekable = false;
  connection->sized = false;
  TMV_InputStreamReference input(connection);
  auto* sink = new TMV_StringOutputStream();
  TMV_OutputStreamReference output(sink);
  TMV_HttpResponder responder(input, output);
  TMV_SocketAddress local(TMV_IpAddress(10, 77, 0, 1), 8080);
  TMV_HttpRequestContext context(&local, nullptr);
  for (int i = 0; i < 16; ++i) {
    bool keepAlive = false;
    TMV_Result result = server.RespondToClient(responder, context, &keepAlive);
    if (TMV_Failed(result) || !keepAlive) break;
  }
  const TMV_String& answer = sink->GetString();
  Check(std::string(answer.GetChars(), answer.GetLength()).find(kSecret) == std::string::npos);
  return 0;
}
