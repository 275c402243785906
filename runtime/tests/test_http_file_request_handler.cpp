/*
 * Tests TMV_HttpFileRequestHandler, which maps request targets under a URL prefix onto files below
 * a root directory and fills in a response. The HttpFileTree fixture builds a temporary tree and
 * serves its www part. It holds plain files, a subdirectory with an index page, a directory with
 * markup characters in its name, a FIFO, and links that point inside and outside. Serve passes
 * each request through the handler the way a server would: it parses the head, presets a 200
 * HTTP/1.0 response with an empty entity, calls SetupResponse and loads whatever body the handler
 * attached. Other tests call SetupResponseBody directly for byte ranges, and GetContentType or
 * GetDefaultContentType for the extension-to-type mapping.
 */
#include "runtime/http/TMV_HttpFileRequestHandler.h"

// Everything else after the header under test, which must compile on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/streams/TMV_DataBuffer.h"
#include "runtime/streams/TMV_MemoryStream.h"

namespace {

// Writes in binary mode. The temporary stream is flushed and closed at the end of the statement.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// root/secret.txt lies outside the served tree root/www.
class HttpFileTree : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so pattern then names the new directory.
  void SetUp() override {
    char pattern[] = "/tmp/quorbel-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    www = m_root + "/www";
    ASSERT_EQ(mkdir(www.c_str(), 0755), 0);
    WriteFile(m_root + "/secret.txt", "secret");
    WriteFile(www + "/hello.txt", "hello world");
    WriteFile(www + "/noext", "plain");
    // Names beginning with @ are refused whether or not such a file exists, as the table below
    // expects for @STDIN and @STDOUT.
    WriteFile(www + "/@STDIN", "not the process's input");
    ASSERT_EQ(mkdir((www + "/sub").c_str(), 0755), 0);
    WriteFile(www + "/sub/index.html", "index");
    ASSERT_EQ(mkdir((www + "/list").c_str(), 0755), 0);
    WriteFile(www + "/list/a.txt", "a");
    // A directory name with markup characters and non-ASCII bytes, used to check escaping in
    // listings.
    ASSERT_EQ(mkdir((www + "/list/d<&\"\xC3\xA9").c_str(), 0755), 0);
    // A FIFO is neither a regular file nor a directory, and the handler refuses to serve it.
    ASSERT_EQ(mkfifo((www + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("../secret.txt", (www + "/out").c_str()), 0);
    ASSERT_EQ(symlink(m_root.c_str(), (www + "/up").c_str()), 0);
    ASSERT_EQ(symlink("hello.txt", (www + "/in").c_str()), 0);
  }
  // remove_all deletes the links themselves, not their targets.
  void TearDown() override { std::filesystem::remove_all(m_root); }

  struct Answer {
    TMV_Result result = TMV_FAILURE;
    std::unique_ptr<TMV_HttpResponse> response;
    std::string body;  // "<none>" without body stream

    // Every Answer that Serve returns has its response set, so this dereference is valid there.
    int status() const { return response->GetStatusCode(); }
    std::string header(const char* name) const {
      const TMV_String* value = response->GetHeaders().GetHeaderValue(name);
      return value != nullptr ? value->GetChars() : "<none>";
    }
    std::string type() const { return response->GetEntity()->GetContentType().GetChars(); }
  };

  // Serves a request written as its head, the way a server calls the
  // handler: a 200 response of protocol "HTTP/1.0" with an empty entity.
  static Answer Serve(TMV_HttpRequestHandler& handler, const std::string& head) {
    TMV_Reference<TMV_MemoryStream> bytes(new TMV_MemoryStream(head.data(), head.size()));
    TMV_BufferedInputStream in{TMV_InputStreamReference(bytes)};
    TMV_HttpRequest* raw = nullptr;
    EXPECT_EQ(TMV_HttpRequest::Parse(in, nullptr, raw), TMV_SUCCESS);
    std::unique_ptr<TMV_HttpRequest> request(raw);
    Answer answer;
    // The response starts as HTTP/1.0, so a test can see the handler change it to the request's
    // version.
    answer.response.reset(new TMV_HttpResponse(200, "OK", "HTTP/1.0"));
    EXPECT_EQ(TMV_SUCCESS, answer.response->SetEntity(new TMV_HttpEntity()));
    if (request == nullptr) return answer;
    TMV_HttpRequestContext context;
    answer.result = handler.SetupResponse(*request, context, *answer.response);
    TMV_HttpEntity* entity = answer.response->GetEntity();
    answer.body = "<none>";
    if (entity->HasInputStream()) {
      TMV_DataBuffer buffer;
      // Loads with the default limit, which every fixture file fits within.
      EXPECT_EQ(entity->Load(buffer), TMV_SUCCESS);
      answer.body.assign(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
      // When the handler announces a length, it must match the bytes actually loaded.
      if (entity->IsContentLengthKnown()) {
        EXPECT_EQ(entity->GetContentLength(), buffer.GetDataSize());
      }
    }
    return answer;
  }

  // Builds a GET head with a Host header and the closing empty line. Extra headers must carry
  // their own CRLF.
  static std::string Get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n";
  }

  std::string www;

 private:
  std::string m_root;
};

}  // namespace

TEST_F(HttpFileTree, serves_files_below_the_root) {
  TMV_HttpFileRequestHandler handler("/files", www.c_str());
  Answer answer = Serve(handler, Get("/files/hello.txt"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.body, "hello world");
  EXPECT_EQ(answer.type(), "text/plain");
  // Served files are announced as accepting byte ranges.
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  // The protocol follows the request's HTTP/1.1, replacing the preset HTTP/1.0.
  EXPECT_STREQ(answer.response->GetProtocol().GetChars(), "HTTP/1.1");

  // A link that stays inside the root is followed; the name gives the type.
  answer = Serve(handler, Get("/files/in"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.body, "hello world");
  // The type is text/html, the fallback for a name without an extension, even though the link's
  // target ends in .txt.
  EXPECT_EQ(answer.type(), "text/html");

  // A doubled slash and a percent-encoded dot are accepted because the target still names
  // hello.txt with no dot segment.
  answer = Serve(handler, Get("/files//hello%2Etxt"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.body, "hello world");

  // A HEAD request also gets the body stream here, and the protocol stays the request's HTTP/1.0.
  answer = Serve(handler, "HEAD /files/noext HTTP/1.0\r\n\r\n");
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.body, "plain");
  EXPECT_STREQ(answer.response->GetProtocol().GetChars(), "HTTP/1.0");
}

TEST_F(HttpFileTree, refuses_every_way_out_of_the_root) {
  // With listing turned off, a directory without an index is refused like the other rows.
  TMV_HttpFileRequestHandler handler("/files", www.c_str(), false);
  struct Row {
    int line;
    std::string target;
    TMV_Result result;
  };
  // Dot segments are refused in plain and encoded form, even when they would stay inside, as
  // /files/./hello.txt shows. So are an encoded NUL, backslashes, links leading out, names
  // beginning with @, FIFOs and directories. Missing files, a file used as a directory and an
  // overlong name give TMV_ERROR_NO_SUCH_ITEM. Targets that do not start with the exact,
  // case-sensitive /files/ prefix give TMV_ERROR_INVALID_PARAMETERS.
  const Row rows[] = {
      {__LINE__, "/files/../secret.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/%2e%2e/secret.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/%2E%2E%2Fsecret.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/./hello.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/hello.txt%00.png", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/sub%5c..%5c..%5csecret.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/sub\\index.html", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/out", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/up/secret.txt", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/@STDIN", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/%40STDOUT", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/sub/@STDERR", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/fifo", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/sub", TMV_ERROR_PERMISSION_DENIED},
      {__LINE__, "/files/missing.txt", TMV_ERROR_NO_SUCH_ITEM},
      {__LINE__, "/files/hello.txt/x", TMV_ERROR_NO_SUCH_ITEM},
      // A name longer than the file system takes.
      {__LINE__, "/files/" + std::string(300, 'a'), TMV_ERROR_NO_SUCH_ITEM},
      {__LINE__, "/other/hello.txt", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, "/Files/hello.txt", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, "/fileshello.txt", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, "/files%2e%2e/secret.txt", TMV_ERROR_INVALID_PARAMETERS},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Answer answer = Serve(handler, Get(row.target));
    EXPECT_EQ(answer.result, row.result);
    // A refused request never has a body stream attached.
    EXPECT_EQ(answer.body, "<none>");
  }
}

// A directory in the tree and a link leading out of it trade places all
// the time while the same file is asked for: whatever moment the check and
// the open fall on, only the file inside is ever served.
TEST_F(HttpFileTree, a_link_swapped_in_while_serving_never_leads_out_of_the_root) {
  // "outside" sits beside www, under the fixture root.
  std::string outside = www + "/../outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteFile(outside + "/f", "outside");
  ASSERT_EQ(mkdir((www + "/flip").c_str(), 0755), 0);
  WriteFile(www + "/flip/f", "inside");
  ASSERT_EQ(symlink("../outside", (www + "/flop").c_str()), 0);
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names in one step, so "flip" is alternately the real directory
  // and the link to outside.
  std::thread swapper([&] {
    while (!stop.load()) {
      renameat2(AT_FDCWD, (www + "/flip").c_str(), AT_FDCWD, (www + "/flop").c_str(),
                RENAME_EXCHANGE);
    }
  });
  TMV_HttpFileRequestHandler handler("/files", www.c_str());
  int served = 0;
  int refused = 0;
  // The loop stops once each outcome has been seen 500 times, or after ten seconds.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((served < 500 || refused < 500) && std::chrono::steady_clock::now() < end) {
    Answer answer = Serve(handler, Get("/files/flip/f"));
    // Whenever "flip" is the link, the request must be refused rather than served from outside.
    if (answer.result != TMV_SUCCESS) {
      ++refused;
      continue;
    }
    ++served;
    ASSERT_EQ(answer.body, "inside");
  }
  stop.store(true);
  swapper.join();
  // Both places were seen, so the swap raced the requests.
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(HttpFileTree, answers_other_methods_with_405) {
  TMV_HttpFileRequestHandler handler("/files", www.c_str());
  // Method names are case-sensitive, so lowercase "get" is refused as well.
  for (const char* method : {"POST", "get", "DELETE"}) {
    SCOPED_TRACE(method);
    Answer answer = Serve(handler, std::string(method) + " /files/hello.txt HTTP/1.1\r\n\r\n");
    // A wrong method is not an error for SetupResponse: it succeeds and sets 405, an Allow header
    // and no body.
    EXPECT_EQ(answer.result, TMV_SUCCESS);
    EXPECT_EQ(answer.status(), 405);
    EXPECT_STREQ(answer.response->GetReasonPhrase().GetChars(), "Method Not Allowed");
    EXPECT_EQ(answer.header("Allow"), "GET, HEAD");
    EXPECT_EQ(answer.body, "<none>");
  }
}

TEST_F(HttpFileTree, serves_a_range_of_a_file) {
  TMV_HttpFileRequestHandler handler("/files", www.c_str());
  // The header name is matched without regard to case. "bytes=6-" on the 11-byte file covers bytes
  // 6 through 10, which is "world".
  Answer answer = Serve(handler, Get("/files/hello.txt", "range: bytes=6-\r\n"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.status(), 206);
  EXPECT_EQ(answer.body, "world");
  EXPECT_EQ(answer.header("Content-Range"), "bytes 6-10/11");
  EXPECT_EQ(answer.type(), "text/plain");
}

TEST_F(HttpFileTree, lists_a_directory_when_allowed) {
  TMV_HttpFileRequestHandler handler("/files", www.c_str(), true);
  Answer answer = Serve(handler, Get("/files/list"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.status(), 200);
  EXPECT_EQ(answer.type(), "text/html");
  const std::string& page = answer.body;
  // The title shows the path below the prefix, not the full target.
  const std::string start =
      "<html><head><title>Directory Listing for /list</title></head><body>"
      "<h2>Directory Listing for /list</h2><hr><ul>\r\n";
  EXPECT_EQ(page.substr(0, start.size()), start);
  const std::string end = "</ul></body></html>";
  ASSERT_GE(page.size(), end.size());
  EXPECT_EQ(page.substr(page.size() - end.size()), end);
  EXPECT_NE(page.find("<li><a href=\"/files/list/a.txt\">a.txt</a><br>\r\n"), std::string::npos);
  // Markup characters and non-ASCII letters become references; the link is
  // percent-encoded so that it names the entry.
  EXPECT_NE(page.find("<li><a href=\"/files/list/d%3C&#x26;%22%C3%A9\">"
                      "d&#x3C;&#x26;&#x22;&#xE9;/</a><br>\r\n"),
            std::string::npos)
      << page;
  // The page holds exactly its frame and the two entries, so nothing else in the directory is
  // listed, including any "." or ".." entries.
  EXPECT_EQ(page.size(),
            start.size() + end.size() +
                std::string("<li><a href=\"/files/list/a.txt\">a.txt</a><br>\r\n").size() +
                std::string("<li><a href=\"/files/list/d%3C&#x26;%22%C3%A9\">"
                            "d&#x3C;&#x26;&#x22;&#xE9;/</a><br>\r\n")
                    .size());

  // The links never begin "//", which a client would read as a host name.
  TMV_HttpFileRequestHandler atRoot("/", www.c_str(), true);
  // Even "//list" under a root of "/" gives links that start with a single slash.
  answer = Serve(atRoot, Get("//list"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_NE(answer.body.find("<li><a href=\"/list/a.txt\">"), std::string::npos) << answer.body;

  // The prefix with a trailing slash lists the root itself under the title "/". Subdirectories get
  // a trailing slash in their label but not in their link.
  answer = Serve(handler, Get("/files/"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_NE(answer.body.find("<title>Directory Listing for /</title>"), std::string::npos);
  EXPECT_NE(answer.body.find("<li><a href=\"/files/sub\">sub/</a><br>\r\n"), std::string::npos);
}

TEST_F(HttpFileTree, redirects_a_directory_to_its_index) {
  TMV_HttpFileRequestHandler handler("/files", www.c_str(), true, "index.html");
  // Both forms answer 302 with the index's path in Location, and they also carry the index's
  // content and type as the body.
  for (const char* target : {"/files/sub", "/files/sub/"}) {
    SCOPED_TRACE(target);
    Answer answer = Serve(handler, Get(target));
    ASSERT_EQ(answer.result, TMV_SUCCESS);
    EXPECT_EQ(answer.status(), 302);
    EXPECT_EQ(answer.header("Location"), "/files/sub/index.html");
    EXPECT_EQ(answer.body, "index");
    EXPECT_EQ(answer.type(), "text/html");
  }
  // A directory without the index file gives TMV_ERROR_NO_SUCH_ITEM, even with listing allowed.
  EXPECT_EQ(Serve(handler, Get("/files/list")).result, TMV_ERROR_NO_SUCH_ITEM);

  // Below a root of "/", the location must not begin with "//", which a
  // client would read as a host.
  std::string sub = www + "/sub";
  TMV_HttpFileRequestHandler atRoot("/", sub.c_str(), true, "index.html");
  Answer answer = Serve(atRoot, Get("/"));
  ASSERT_EQ(answer.result, TMV_SUCCESS);
  EXPECT_EQ(answer.header("Location"), "/index.html");
  // Nor when the request itself begins so: the location is made from the
  // path the file system resolved, not echoed.
  TMV_HttpFileRequestHandler wwwAtRoot("/", www.c_str(), true, "index.html");
  // Doubled slashes and an encoded slash all resolve to sub, and each gets the same single-slash
  // location.
  for (const char* target : {"//sub", "///sub//", "/%2Fsub"}) {
    SCOPED_TRACE(target);
    answer = Serve(wwwAtRoot, Get(target));
    ASSERT_EQ(answer.result, TMV_SUCCESS);
    EXPECT_EQ(answer.header("Location"), "/sub/index.html");
  }
}

TEST(HttpFileRequestHandlerRange, serves_one_range_or_refuses) {
  struct Row {
    int line;
    const char* range;  // null: no range
    int status;
    std::string body;  // "<none>": no body stream
    const char* contentRange;
  };
  const Row rows[] = {
      {__LINE__, nullptr, 200, "0123456789", "<none>"},
      {__LINE__, "bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {__LINE__, "bytes=7-", 206, "789", "bytes 7-9/10"},
      {__LINE__, "bytes=-3", 206, "789", "bytes 7-9/10"},
      {__LINE__, "bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {__LINE__, "bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {__LINE__, "bytes=9-9", 206, "9", "bytes 9-9/10"},
      {__LINE__, "bytes= 2 - 3 ", 206, "23", "bytes 2-3/10"},
      {__LINE__, "bytes=10-", 416, "<none>", "bytes */10"},
      {__LINE__, "bytes=-0", 416, "<none>", "bytes */10"},
      {__LINE__, "bytes=0-1,3-4", 416, "<none>", "bytes */10"},
      {__LINE__, "bytes=4-2", 400, "<none>", "<none>"},
      {__LINE__, "bytes=5", 400, "<none>", "<none>"},
      {__LINE__, "bytes=-", 400, "<none>", "<none>"},
      {__LINE__, "bytes=x-1", 400, "<none>", "<none>"},
      {__LINE__, "bytes=1-+2", 400, "<none>", "<none>"},
      {__LINE__, "bytes=99999999999999999999-", 400, "<none>", "<none>"},
      {__LINE__, "items=0-1", 400, "<none>", "<none>"},
      {__LINE__, "Bytes=0-1", 400, "<none>", "<none>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    TMV_HttpResponse response(200, "OK");
    EXPECT_EQ(TMV_SUCCESS, response.SetEntity(new TMV_HttpEntity()));
    TMV_InputStreamReference stream(new TMV_MemoryStream("0123456789", 10));
    // SetupResponseBody reports success even when it answers 416 or 400; the outcome shows only in
    // the status code.
    ASSERT_EQ(TMV_HttpFileRequestHandler::SetupResponseBody(response, stream, row.range),
              TMV_SUCCESS);
    EXPECT_EQ(response.GetStatusCode(), row.status);
    TMV_HttpEntity* entity = response.GetEntity();
    std::string body = "<none>";
    if (entity->HasInputStream()) {
      TMV_DataBuffer buffer;
      ASSERT_EQ(entity->Load(buffer), TMV_SUCCESS);
      body.assign(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
    }
    EXPECT_EQ(body, row.body);
    // Every outcome leaves a known content length, including refusals that have no body.
    EXPECT_TRUE(entity->IsContentLengthKnown());
    const TMV_String* contentRange = response.GetHeaders().GetHeaderValue("Content-Range");
    EXPECT_STREQ(contentRange != nullptr ? contentRange->GetChars() : "<none>", row.contentRange);
  }
}

TEST(HttpFileRequestHandlerRange, ranges_need_a_plain_sized_body) {
  TMV_HttpResponse chunked(200, "OK");
  EXPECT_EQ(TMV_SUCCESS, chunked.SetEntity(new TMV_HttpEntity()));
  // A chunked transfer encoding cannot carry a byte range, so the range is refused with 416.
  EXPECT_EQ(TMV_SUCCESS, chunked.GetEntity()->SetTransferEncoding("chunked"));
  TMV_InputStreamReference stream(new TMV_MemoryStream("0123456789", 10));
  ASSERT_EQ(TMV_HttpFileRequestHandler::SetupResponseBody(chunked, stream, "bytes=0-1"),
            TMV_SUCCESS);
  EXPECT_EQ(chunked.GetStatusCode(), 416);

  TMV_HttpResponse refusing(200, "OK");
  EXPECT_EQ(TMV_SUCCESS, refusing.SetEntity(new TMV_HttpEntity()));
  // A response that already declares "Accept-Ranges: none" refuses the range too.
  EXPECT_EQ(TMV_SUCCESS, refusing.GetHeaders().SetHeader("Accept-Ranges", "none"));
  ASSERT_EQ(TMV_HttpFileRequestHandler::SetupResponseBody(refusing, stream, "bytes=0-1"),
            TMV_SUCCESS);
  EXPECT_EQ(refusing.GetStatusCode(), 416);

  TMV_HttpResponse empty(200, "OK");
  EXPECT_EQ(TMV_SUCCESS, empty.SetEntity(new TMV_HttpEntity()));
  // For an empty stream the range is ignored: the status stays 200, no stream is attached and the
  // length is 0.
  TMV_InputStreamReference nothing(new TMV_MemoryStream());
  ASSERT_EQ(TMV_HttpFileRequestHandler::SetupResponseBody(empty, nothing, "bytes=0-1"),
            TMV_SUCCESS);
  EXPECT_EQ(empty.GetStatusCode(), 200);
  EXPECT_FALSE(empty.GetEntity()->HasInputStream());
  EXPECT_EQ(empty.GetEntity()->GetContentLength(), 0u);

  TMV_HttpResponse bare(200, "OK");
  // A response without an entity is a state error rather than a status code.
  EXPECT_EQ(TMV_HttpFileRequestHandler::SetupResponseBody(bare, stream, nullptr),
            TMV_ERROR_INVALID_STATE);
}

TEST(HttpFileRequestHandlerTypes, picks_the_media_type_by_extension) {
  // The root does not have to exist for type lookups.
  TMV_HttpFileRequestHandler handler("/", "/nonexistent");
  struct Row {
    int line;
    const char* path;
    const char* type;
  };
  // Only the last extension counts, and it is matched without regard to case. A dot in a directory
  // name, a name made of a leading dot, a trailing dot and an unknown extension all fall back to
  // text/html.
  const Row rows[] = {
      {__LINE__, "a.png", "image/png"},
      {__LINE__, "/x/A.PNG", "image/png"},
      {__LINE__, "clip.MpegTs", "video/MP2T"},
      {__LINE__, "feed.xml", "text/xml; charset=\"utf-8\""},
      {__LINE__, "list.m3u8", "application/x-mpegURL"},
      {__LINE__, "noext", "text/html"},
      {__LINE__, ".hidden", "text/html"},
      {__LINE__, "/dir.d/file", "text/html"},
      {__LINE__, "archive.tar.gz", "text/html"},
      {__LINE__, "trailing.", "text/html"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_STREQ(handler.GetContentType(row.path).GetChars(), row.type);
  }

  // Added entries are matched without regard to case and take precedence over the built-in table,
  // as the override for txt shows.
  ASSERT_EQ(handler.AddFileTypeMapEntry("GZ", "application/gzip"), TMV_SUCCESS);
  ASSERT_EQ(handler.AddFileTypeMapEntry("txt", "text/x-own"), TMV_SUCCESS);
  EXPECT_STREQ(handler.GetContentType("archive.tar.gz").GetChars(), "application/gzip");
  EXPECT_STREQ(handler.GetContentType("notes.TXT").GetChars(), "text/x-own");
  // With the built-in table off, only added entries count, and every other name gets the default
  // type set next.
  handler.SetUseDefaultFileTypeMap(false);
  EXPECT_EQ(TMV_SUCCESS, handler.SetDefaultMediaType("application/octet-stream"));
  EXPECT_STREQ(handler.GetContentType("a.png").GetChars(), "application/octet-stream");
  EXPECT_STREQ(handler.GetContentType("notes.txt").GetChars(), "text/x-own");
}

TEST(HttpFileRequestHandlerTypes, built_in_table_ignores_case) {
  EXPECT_STREQ(TMV_HttpFileRequestHandler::GetDefaultContentType("PNG"), "image/png");
  EXPECT_STREQ(TMV_HttpFileRequestHandler::GetDefaultContentType("mkv"), "video/x-matroska");
  EXPECT_STREQ(TMV_HttpFileRequestHandler::GetDefaultContentType("zip"), "application/zip");
  EXPECT_STREQ(TMV_HttpFileRequestHandler::GetDefaultContentType("jpe"), "image/jpeg");
  // An unknown or null extension gives null rather than a fallback type.
  EXPECT_EQ(TMV_HttpFileRequestHandler::GetDefaultContentType("nope"), nullptr);
  EXPECT_EQ(TMV_HttpFileRequestHandler::GetDefaultContentType(nullptr), nullptr);
}
