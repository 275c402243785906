/*
 * Tests the request-side helpers of FRW_HttpTools: client recognition, per-client media types and
 * DLNA extras, Basic authorization and Base64 coding. RequestWith builds GET requests from header
 * lists, and GetClientKind reads their headers to pick a kind. That kind selects rows in
 * MediaTypeForExtension, MediaTypeForPath and DlnaExtrasFor, which fall back to shared and then
 * default tables. The Encode and Decode helpers start from non-empty outputs, so replacing on
 * success and clearing on failure both show. Captured wire traffic under the test data directory
 * is parsed to check that real peers map to the unknown kind.
 */
#include "upnp/http/FRW_HttpTools.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/streams/TMV_BufferedInputStream.h"
#include "runtime/tests/support/TestStreams.h"
#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/http/FRW_HttpServer.h"

namespace {

using Headers = std::vector<std::pair<const char*, const char*>>;

// Short names for the kind constants keep each case row on one line.
constexpr int32_t kUnknown = FRW_HttpTools::CLIENT_UNKNOWN;
constexpr int32_t kXbox360 = FRW_HttpTools::CLIENT_XBOX_360;
constexpr int32_t kXboxOne = FRW_HttpTools::CLIENT_XBOX_ONE;
constexpr int32_t kPs3 = FRW_HttpTools::CLIENT_PLAYSTATION_3;
constexpr int32_t kWmp = FRW_HttpTools::CLIENT_WINDOWS_MEDIA_PLAYER;
constexpr int32_t kSonos = FRW_HttpTools::CLIENT_SONOS;
constexpr int32_t kMac = FRW_HttpTools::CLIENT_MAC;
constexpr int32_t kWindows = FRW_HttpTools::CLIENT_WINDOWS;

// A flags string shared by many expected extras. It is spliced into literals by adjacent-literal
// concatenation and undefined before the namespace closes.
#define TEST_DLNA_FLAGS "DLNA.ORG_FLAGS=01500000000000000000000000000000"

// Adds each pair with AddHeader in order, so a repeated name becomes a second header rather than
// replacing the first.
std::unique_ptr<TMV_HttpRequest> RequestWith(const Headers& headers) {
  std::unique_ptr<TMV_HttpRequest> request(
      new TMV_HttpRequest("http://10.77.0.1:49494/media/1", "GET"));
  for (const auto& header : headers) {
    EXPECT_EQ(TMV_SUCCESS, request->GetHeaders().AddHeader(header.first, header.second));
  }
  return request;
}

std::string Text(const TMV_DataBuffer& buffer) {
  // Copies exactly GetDataSize bytes, so zero bytes inside the data survive into the std::string.
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

std::string Encode(const std::string& bytes, uint32_t groupsPerLine = 0, bool urlSafe = false) {
  // Starts from "left over" so the vectors show that Base64Encode replaces the string's contents
  // rather than appending to them.
  TMV_String text("left over");
  EXPECT_EQ(TMV_SUCCESS,
            FRW_HttpTools::Base64Encode(bytes.data(), bytes.size(), text, groupsPerLine, urlSafe));
  return text.GetChars();
}

using Decoded = std::pair<int32_t, std::string>;

// Pairs success with the bytes so a whole decode can be compared in one EXPECT_EQ.
Decoded Ok(const std::string& bytes) { return Decoded{TMV_SUCCESS, bytes}; }

// The result, and the bytes when it is 0.
Decoded Decode(const std::string& text, bool urlSafe = false) {
  // A buffer that held something before: a failure must leave it empty.
  TMV_DataBuffer buffer("stale", 5, true);
  // On failure the returned bytes are whatever the buffer was left with, which the check below
  // requires to be nothing.
  const TMV_Result result = FRW_HttpTools::Base64Decode(text.data(), text.size(), buffer, urlSafe);
  if (result != TMV_SUCCESS) {
    EXPECT_EQ(0u, buffer.GetDataSize());
  }
  return {result, Text(buffer)};
}

// ---- Client kinds ----

TEST(HttpToolsClientKind, the_first_signature_that_holds_decides) {
  struct Case {
    int line;
    Headers headers;
    int32_t kind;
  };
  // The "order decides" rows fix the precedence. kXbox360, which matches words in User-Agent or
  // Server, comes first. Then kXboxOne from the friendly-name header, then kWmp, which also takes
  // Mozilla/4.0, then kSonos. Next is kPs3, from User-Agent or X-AV-Client-Info, then kWindows and
  // kMac, read from User-Agent only. Both header names and values match regardless of letter case.
  const Case cases[] = {
      // Each rule alone, in order, the words in other letter case.
      {__LINE__, {{"User-Agent", "Mozilla/5.0 (xBOX 360)"}}, kXbox360},
      {__LINE__, {{"User-Agent", "XENON/1.0"}}, kXbox360},
      {__LINE__, {{"Server", "Microsoft-XBOX/2.0"}}, kXbox360},
      {__LINE__, {{"FriendlyName.DLNA.ORG", "xbox-one"}}, kXboxOne},
      {__LINE__, {{"User-Agent", "windows media player/12"}}, kWmp},
      {__LINE__, {{"User-Agent", "WINDOWS-MEDIA-PLAYER/12.0.19041"}}, kWmp},
      {__LINE__, {{"User-Agent", "mozilla/4.0 (compatible)"}}, kWmp},
      {__LINE__, {{"User-Agent", "NSPlayer/12.00 wmfsdk/12.00"}}, kWmp},
      {__LINE__, {{"User-Agent", "Linux UPnP/1.0 SONOS/29.3-87071 (ZPS1)"}}, kSonos},
      {__LINE__, {{"User-Agent", "UPnP/1.0 PlayStation 3"}}, kPs3},
      {__LINE__,
       {{"User-Agent", "UPnP/1.0"},
        {"X-AV-Client-Info", "av=5.0; cn=\"Sony\"; mn=\"playstation 3\""}},
       kPs3},
      {__LINE__, {{"Server", "Linux UPnP/1.0"}}, kUnknown},
      {__LINE__, {{"User-Agent", "Microsoft-windows/10.0 UPnP/1.0"}}, kWindows},
      {__LINE__, {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"}}, kWindows},
      {__LINE__, {{"User-Agent", "Mozilla/5.0 (Macintosh; Intel)"}}, kMac},
      {__LINE__, {{"User-Agent", "Darwin UPnP/1.0 os x/14"}}, kMac},
      {__LINE__, {{"User-Agent", "VLC osx"}}, kMac},
      {__LINE__, {}, kUnknown},
      {__LINE__, {{"User-Agent", ""}}, kUnknown},
      {__LINE__, {{"User-Agent", "Linux/6 UPnP/1.1 Player/2"}}, kUnknown},
      // Header names in any letter case.
      {__LINE__, {{"user-agent", "Sonos"}}, kSonos},
      {__LINE__, {{"x-av-client-info", "PLAYSTATION 3"}}, kPs3},
      {__LINE__, {{"FRIENDLYNAME.dlna.org", "XBOX-ONE"}}, kXboxOne},
      // Where the order decides.
      {__LINE__, {{"User-Agent", "Windows-Media-Player/12.0 (Windows NT 10.0)"}}, kWmp},
      {__LINE__, {{"User-Agent", "Windows Media Player on Xbox"}}, kXbox360},
      {__LINE__, {{"User-Agent", "Sonos"}, {"Server", "Xbox"}}, kXbox360},
      {__LINE__,
       {{"User-Agent", "Windows Media Player"}, {"FriendlyName.DLNA.ORG", "XBOX-ONE"}},
       kXboxOne},
      {__LINE__, {{"FriendlyName.DLNA.ORG", "XBOX-ONE"}, {"Server", "Xbox"}}, kXbox360},
      {__LINE__, {{"User-Agent", "Mozilla/4.0 Sonos"}}, kWmp},
      {__LINE__, {{"User-Agent", "Sonos PLAYSTATION 3"}}, kSonos},
      {__LINE__, {{"User-Agent", "PLAYSTATION 3 Windows"}}, kPs3},
      {__LINE__, {{"User-Agent", "Windows"}, {"X-AV-Client-Info", "PLAYSTATION 3"}}, kPs3},
      {__LINE__, {{"X-AV-Client-Info", "PLAYSTATION 3"}}, kPs3},
      {__LINE__, {{"Server", "Windows"}, {"X-AV-Client-Info", "Macintosh"}}, kUnknown},
      {__LINE__, {{"User-Agent", "Windows; Macintosh"}}, kWindows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The temporary unique_ptr lives to the end of the full expression, so the dereferenced
    // request stays valid through the call.
    EXPECT_EQ(c.kind, FRW_HttpTools::GetClientKind(*RequestWith(c.headers)));
  }
}

TEST(HttpToolsClientKind, only_the_first_header_of_a_name_counts) {
  // The second User-Agent alone would give kSonos, but only the first value of a name is read.
  EXPECT_EQ(kUnknown, FRW_HttpTools::GetClientKind(*RequestWith(
                          {{"User-Agent", "Linux UPnP/1.0"}, {"User-Agent", "Sonos"}})));
}

// The control points and renderers met on the wire name none of the
// clients: their requests, and their Server lines as if a client sent them.
TEST(HttpToolsClientKind, captured_clients_are_not_recognised) {
  // Every file in the four capture folders is parsed as one HTTP message.
  const std::string root = std::string(QUORBEL_TESTDATA_DIR) + "/wire";
  std::set<std::string> agents;
  std::set<std::string> servers;
  for (const char* dir : {"ssdp", "http", "soap", "gena"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root + "/" + dir)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << file.rdbuf();
      TMV_InputStreamReference stream(new quorbel_test::TestInputStream(bytes.str()));
      TMV_BufferedInputStream buffered(stream);
      std::unique_ptr<TMV_HttpMessage> message;
      // A capture starting with "HTTP/" is a response; anything else is parsed as a request.
      if (bytes.str().compare(0, 5, "HTTP/") == 0) {
        TMV_HttpResponse* response = nullptr;
        ASSERT_EQ(TMV_SUCCESS, TMV_HttpResponse::Parse(buffered, response));
        message.reset(response);
      } else {
        TMV_HttpRequest* request = nullptr;
        ASSERT_EQ(TMV_SUCCESS, TMV_HttpRequest::Parse(buffered, nullptr, request));
        message.reset(request);
      }
      // Every header of the message, in a request of its own.
      TMV_HttpRequest request("http://10.77.0.1:49494/", "GET");
      // Copying all headers into a fresh GET request lets a response's Server line be judged as if
      // a client had sent it.
      for (const TMV_HttpHeader* header : message->GetHeaders().GetHeaders()) {
        ASSERT_EQ(TMV_SUCCESS, request.GetHeaders().AddHeader(header->GetName().GetChars(),
                                                              header->GetValue().GetChars()));
      }
      EXPECT_EQ(kUnknown, FRW_HttpTools::GetClientKind(request));
      // The User-Agent and Server values collected here feed the pairing check below.
      if (const TMV_String* agent = request.GetHeaders().GetHeaderValue("User-Agent")) {
        agents.insert(agent->GetChars());
      }
      if (const TMV_String* server = request.GetHeaders().GetHeaderValue("Server")) {
        servers.insert(server->GetChars());
      }
    }
  }
  // Each agent with each of the renderers' Server lines next to it.
  for (const std::string& agent : agents) {
    // Pairs every captured agent with every captured Server line, since some rules read Server and
    // a mix of headers could match where no single capture does.
    for (const std::string& server : servers) {
      SCOPED_TRACE(agent + " / " + server);
      EXPECT_EQ(kUnknown, FRW_HttpTools::GetClientKind(*RequestWith(
                              {{"User-Agent", agent.c_str()}, {"Server", server.c_str()}})));
    }
  }
  // GUPnP, GSSDP, the node client and the hand-written probe; gmediarender
  // and Rygel.
  EXPECT_GE(agents.size(), 4u);
  // The minimum counts stop an empty or missing capture folder from making the loops above pass
  // with nothing checked.
  EXPECT_GE(servers.size(), 2u);
}

TEST(HttpToolsClientKind, a_context_gives_the_kind_of_its_request) {
  const std::unique_ptr<TMV_HttpRequest> request = RequestWith({{"User-Agent", "Sonos"}});
  const FRW_HttpRequestContext context(nullptr, nullptr, request.get());
  const FRW_HttpRequestContext empty(nullptr, nullptr, nullptr);
  // A context yields its request's kind. A context with no request, and a null context, both yield
  // unknown.
  EXPECT_EQ(kSonos, FRW_HttpTools::GetClientKind(&context));
  EXPECT_EQ(kUnknown, FRW_HttpTools::GetClientKind(&empty));
  EXPECT_EQ(kUnknown, FRW_HttpTools::GetClientKind(static_cast<FRW_HttpRequestContext*>(nullptr)));
}

// ---- Media types ----

TEST(HttpToolsMediaTypes, a_client_gets_its_own_types_then_the_shared_then_the_runtime_ones) {
  struct Case {
    int line;
    const char* extension;
    int32_t kind;
    const char* type;
  };
  // The lookup goes from the client's own table to the shared table, then to the runtime's table,
  // then to "application/octet-stream". Extensions match in any letter case. "avi" shows the
  // steps: video/avi for kXbox360, video/x-msvideo for kPs3's own row and for unknown through the
  // runtime. The shared "wav" row shadows the runtime's "audio/x-wav".
  const Case cases[] = {
      {__LINE__, "l16", kXbox360, "audio/L16"},
      {__LINE__, "L16M", kXboxOne, "audio/L16;rate=44100;channels=1"},
      {__LINE__, "Avi", kXbox360, "video/avi"},
      {__LINE__, "DIVX", kXboxOne, "video/avi"},
      {__LINE__, "xvid", kXbox360, "video/avi"},
      {__LINE__, "MOV", kXbox360, "video/quicktime"},
      {__LINE__, "wav", kXbox360, "audio/wav"},
      {__LINE__, "avi", kPs3, "video/x-msvideo"},
      {__LINE__, "XviD", kPs3, "video/x-msvideo"},
      {__LINE__, "mov", kPs3, "video/mp4"},
      {__LINE__, "l16", kPs3, "audio/L16;rate=44100;channels=2"},
      {__LINE__, "WAV", kSonos, "audio/wav"},
      // Every client, before the runtime's table ("wav" there is
      // "audio/x-wav").
      {__LINE__, "l16", kUnknown, "audio/L16;rate=44100;channels=2"},
      {__LINE__, "l16m", kWindows, "audio/L16;rate=44100;channels=1"},
      {__LINE__, "Wav", kUnknown, "audio/wav"},
      {__LINE__, "wavm", kMac, "audio/wav"},
      {__LINE__, "ALAC", kWmp, "audio/x-alac"},
      // Only the runtime knows these.
      {__LINE__, "avi", kUnknown, "video/x-msvideo"},
      {__LINE__, "mov", kSonos, "video/quicktime"},
      {__LINE__, "Mp3", kXbox360, "audio/mpeg"},
      {__LINE__, "MKV", kWmp, "video/x-matroska"},
      {__LINE__, "xml", kUnknown, "text/xml; charset=\"utf-8\""},
      {__LINE__, "m3u8", FRW_HttpTools::CLIENT_OTHER_PLAYER, "application/x-mpegURL"},
      // Nobody knows these.
      {__LINE__, "flac2", kUnknown, "application/octet-stream"},
      {__LINE__, "", kPs3, "application/octet-stream"},
      {__LINE__, nullptr, kUnknown, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(c.type, FRW_HttpTools::MediaTypeForExtension(c.extension, c.kind));
  }
}

TEST(HttpToolsMediaTypes, a_path_is_typed_by_the_text_after_its_last_dot) {
  struct Case {
    int line;
    const char* path;
    int32_t kind;
    const char* type;
  };
  // The type comes from the text after the last dot: "clip.tar.AVI" uses "AVI" and ".mp3" uses
  // "mp3". No dot, a trailing dot, a dot only in a directory name, an unknown extension, an empty
  // path or null all fall to octet-stream.
  const Case cases[] = {
      {__LINE__, "/media/Song.MP3", kUnknown, "audio/mpeg"},
      {__LINE__, "/media/clip.tar.AVI", kXbox360, "video/avi"},
      {__LINE__, "/media/clip.avi", kPs3, "video/x-msvideo"},
      {__LINE__, ".mp3", kUnknown, "audio/mpeg"},
      {__LINE__, "/media/README", kUnknown, "application/octet-stream"},
      {__LINE__, "/media.d/track", kUnknown, "application/octet-stream"},
      {__LINE__, "/media/file.", kSonos, "application/octet-stream"},
      {__LINE__, "/media/file.unknownext", kUnknown, "application/octet-stream"},
      {__LINE__, "", kUnknown, "application/octet-stream"},
      {__LINE__, nullptr, kUnknown, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(c.type, FRW_HttpTools::MediaTypeForPath(c.path, c.kind));
  }
}

TEST(HttpToolsMediaTypes, the_context_forms_type_for_the_client_of_the_request) {
  const std::unique_ptr<TMV_HttpRequest> xbox = RequestWith({{"User-Agent", "Xbox/2.0"}});
  const FRW_HttpRequestContext context(nullptr, nullptr, xbox.get());
  const FRW_HttpRequestContext* none = nullptr;
  // The User-Agent above gives kXbox360, whose own table maps avi to video/avi; a null context
  // falls through to the runtime's video/x-msvideo.
  EXPECT_STREQ("video/avi", FRW_HttpTools::MediaTypeForExtension("avi", &context));
  EXPECT_STREQ("video/x-msvideo", FRW_HttpTools::MediaTypeForExtension("avi", none));
  EXPECT_STREQ("video/avi", FRW_HttpTools::MediaTypeForPath("/v/a.AVI", &context));
  EXPECT_STREQ("video/x-msvideo", FRW_HttpTools::MediaTypeForPath("/v/a.AVI", none));
  // FRW_HttpServer::GetMimeType follows the same per-client tables, giving kXbox360's bare
  // audio/L16 and the shared row without a client.
  EXPECT_STREQ("audio/L16", FRW_HttpServer::GetMimeType("/m/tone.l16", &context));
  EXPECT_STREQ("audio/L16;rate=44100;channels=2", FRW_HttpServer::GetMimeType("/m/tone.l16", none));
  EXPECT_STREQ("application/octet-stream", FRW_HttpServer::GetMimeType("/m/tone", &context));
  // kXbox360's own audio/mpeg row is shorter than the default one, which adds the CI value and the
  // flags.
  EXPECT_STREQ("DLNA.ORG_PN=MP3;DLNA.ORG_OP=01",
               FRW_HttpTools::DlnaExtrasFor("audio/mpeg", &context));
  EXPECT_STREQ("DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS,
               FRW_HttpTools::DlnaExtrasFor("audio/mpeg", none));
}

// ---- DLNA extras ----

TEST(HttpToolsDlnaExtras, a_client_gets_its_own_extras_then_the_default_ones) {
  struct Case {
    int line;
    const char* type;
    int32_t kind;
    const char* extras;
  };
  // A client's own rows come first, then the default table. Types match in any letter case. A
  // parameter list can still match, as the l16 row shows, while "audio/mpeg;x=1" falls to "*" like
  // unknown, empty and null types. kPs3 has only its two image rows. For kSonos, "audio/WAV" gives
  // "*" while "audio/x-wav" reaches the default row.
  const Case cases[] = {
      // Both Xboxes and Windows Media Player.
      {__LINE__, "video/quicktime", kXbox360, "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      {__LINE__, "VIDEO/MP4", kXboxOne, "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      {__LINE__, "audio/wav", kWmp, "DLNA.ORG_OP=01;DLNA.ORG_CI=1;" TEST_DLNA_FLAGS},
      {__LINE__, "audio/mp4", kXbox360, "DLNA.ORG_PN=AAC_ISO;DLNA.ORG_OP=01;" TEST_DLNA_FLAGS},
      {__LINE__, "audio/mpeg", kWmp, "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"},
      {__LINE__, "Audio/X-MS-WMA", kXboxOne, "DLNA.ORG_PN=WMABASE;DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {__LINE__, "image/jpeg", kXbox360, "DLNA.ORG_PN=JPEG_LRG"},
      {__LINE__, "image/jpg", kWmp, "*"},
      // PlayStation 3: its two rows, then the default table.
      {__LINE__, "image/jpg", kPs3, "DLNA.ORG_OP=01"},
      {__LINE__, "IMAGE/PNG", kPs3, "DLNA.ORG_OP=01"},
      {__LINE__, "image/jpeg", kPs3, "DLNA.ORG_PN=JPEG_LRG"},
      {__LINE__, "video/mp4", kPs3,
       "DLNA.ORG_PN=MPEG4_P2_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      // Sonos.
      {__LINE__, "audio/WAV", kSonos, "*"},
      {__LINE__, "audio/x-wav", kSonos, "DLNA.ORG_OP=01;DLNA.ORG_CI=1;" TEST_DLNA_FLAGS},
      {__LINE__, "audio/mpeg", kSonos,
       "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      // The default table.
      {__LINE__, "image/png", kUnknown, "DLNA.ORG_PN=PNG_LRG"},
      {__LINE__, "image/jp2", kMac, "DLNA.ORG_PN=JPEG_LRG"},
      {__LINE__, "audio/l16;rate=32000;channels=1", kWindows,
       "DLNA.ORG_PN=LPCM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;" TEST_DLNA_FLAGS},
      {__LINE__, "video/x-msvideo", kUnknown,
       "DLNA.ORG_PN=AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      {__LINE__, "video/x-ms-asf", kUnknown, "DLNA.ORG_OP=01;DLNA.ORG_CI=0;" TEST_DLNA_FLAGS},
      {__LINE__, "video/x-flv", kUnknown, "DLNA.ORG_OP=01;DLNA.ORG_CI=0"},
      {__LINE__, "text/plain", kUnknown, "*"},
      {__LINE__, "audio/mpeg;x=1", kUnknown, "*"},
      {__LINE__, "", kUnknown, "*"},
      {__LINE__, nullptr, kXbox360, "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_STREQ(c.extras, FRW_HttpTools::DlnaExtrasFor(c.type, c.kind));
  }
}

// ---- Basic authorization ----

TEST(HttpToolsBasicAuthorization, sets_the_base64_credentials) {
  struct Case {
    int line;
    const char* user;
    const char* password;
    const char* value;
  };
  // The value is "Basic " plus the Base64 of user, a colon and password. With both empty only the
  // colon is encoded.
  const Case cases[] = {
      // RFC 7617, section 2.
      {__LINE__, "Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // The colon stays without a password.
      {__LINE__, "Aladdin", "", "Basic QWxhZGRpbjo="},
      {__LINE__, "", "", "Basic Og=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TMV_HttpRequest request("http://10.77.0.2:8000/a.mp3", "GET");
    ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::AddBasicAuthorization(request, c.user, c.password));
    const TMV_String* value = request.GetHeaders().GetHeaderValue("Authorization");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ(c.value, value->GetChars());
  }
}

TEST(HttpToolsBasicAuthorization, replaces_an_existing_authorization) {
  const std::unique_ptr<TMV_HttpRequest> request =
      RequestWith({{"Host", "10.77.0.2:8000"}, {"authorization", "Bearer old"}, {"Accept", "*/*"}});
  // A lower-case "authorization" is replaced, not joined, so exactly one such header remains and
  // the count stays at 3.
  ASSERT_EQ(TMV_SUCCESS, FRW_HttpTools::AddBasicAuthorization(*request, "Aladdin", "open sesame"));
  int found = 0;
  for (const TMV_HttpHeader* header : request->GetHeaders().GetHeaders()) {
    if (header->GetName().Compare("Authorization", true) != 0) continue;
    ++found;
    EXPECT_STREQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", header->GetValue().GetChars());
  }
  EXPECT_EQ(1, found);
  EXPECT_EQ(3, request->GetHeaders().GetHeaderCount());
}

TEST(HttpToolsBasicAuthorization, a_null_user_or_password_changes_nothing) {
  TMV_HttpRequest request("http://10.77.0.2:8000/a.mp3", "GET");
  // Either null argument is refused before anything is added, so the request keeps zero headers.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS,
            FRW_HttpTools::AddBasicAuthorization(request, nullptr, "x"));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS,
            FRW_HttpTools::AddBasicAuthorization(request, "x", nullptr));
  EXPECT_EQ(0, request.GetHeaders().GetHeaderCount());
}

// ---- Base64 ----

TEST(HttpToolsBase64, rfc_4648_vectors_both_ways) {
  // Covers each padding case: one input byte left over gives two "=", two give one, and a multiple
  // of 3 gives none.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.first);
    EXPECT_EQ(v.second, Encode(v.first));
    EXPECT_EQ(Ok(v.first), Decode(v.second));
  }
}

TEST(HttpToolsBase64, the_url_safe_alphabet_replaces_plus_and_slash) {
  // Seven bytes whose standard encoding is all '+' and '/' apart from the last group, so the
  // alphabet swap is plain to see. The seventh byte is left over alone, hence "w==".
  const std::string bytes("\xFB\xEF\xBE\xFF\xFF\xFF\xFB", 7);
  EXPECT_EQ("++++////+w==", Encode(bytes));
  EXPECT_EQ("----____-w==", Encode(bytes, 0, true));
  EXPECT_EQ(Ok(bytes), Decode("----____-w==", true));
  // Each alphabet skips the other's two characters.
  EXPECT_EQ(Ok("foo"), Decode("-_Zm-_9v_-", false));
  EXPECT_EQ(Ok("foo"), Decode("+/Zm+/9v/+", true));
  // Text made only of skipped characters decodes to no bytes, with success.
  EXPECT_EQ(Ok(""), Decode("++++////", true));
}

TEST(HttpToolsBase64, line_breaks_go_between_lines_only) {
  struct Case {
    int line;
    const char* bytes;
    uint32_t groupsPerLine;
    const char* text;
  };
  // groupsPerLine counts 4-character groups per line, and 0 means no breaks. CRLF goes between
  // lines, never after the last one: 12 bytes make 4 groups, so 3 per line breaks once and 4 per
  // line not at all. 13 bytes make a fifth, padded group on its own line.
  const Case cases[] = {
      {__LINE__, "foobarfoobar", 0, "Zm9vYmFyZm9vYmFy"},
      {__LINE__, "foobarfoobar", 1, "Zm9v\r\nYmFy\r\nZm9v\r\nYmFy"},
      {__LINE__, "foobarfoobar", 3, "Zm9vYmFyZm9v\r\nYmFy"},
      {__LINE__, "foobarfoobar", 4, "Zm9vYmFyZm9vYmFy"},
      {__LINE__, "foobarfoobarf", 2, "Zm9vYmFy\r\nZm9vYmFy\r\nZg=="},
      {__LINE__, "foobarfoobarf", 4, "Zm9vYmFyZm9vYmFy\r\nZg=="},
      {__LINE__, "f", 1, "Zg=="},
      {__LINE__, "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.text, Encode(c.bytes, c.groupsPerLine));
    EXPECT_EQ(Ok(c.bytes), Decode(c.text));
  }
}

TEST(HttpToolsBase64, decoding_skips_what_is_outside_the_alphabet) {
  struct Case {
    int line;
    std::string text;
    bool urlSafe;
    std::string bytes;
  };
  // Any byte outside the chosen alphabet is skipped: whitespace, high bytes, a NUL and the other
  // alphabet's two characters. This holds after the padding and between its two "=" as well.
  const Case cases[] = {
      {__LINE__, "Zm9v\r\nYmFy", false, "foobar"},
      {__LINE__, " Zm 9v\tYm Fy ", false, "foobar"},
      {__LINE__,
       "Zm\xC3\xA9"
       "9v\x80\xFF",
       false, "foo"},
      {__LINE__,
       std::string("Zm\0"
                   "9v",
                   5),
       false, "foo"},
      {__LINE__, "Z-m_9v", false, "foo"},
      {__LINE__, "Z+m/9v", true, "foo"},
      {__LINE__, "!Zm9v*", false, "foo"},
      // Skipped characters after the padding, and between its two "=".
      {__LINE__, "Zg==\r\n", false, "f"},
      {__LINE__, "Zg=\r\n=", false, "f"},
      {__LINE__, "Zm8= \xFF", false, "fo"},
      {__LINE__, "\r\n", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Ok(c.bytes), Decode(c.text, c.urlSafe));
  }
}

TEST(HttpToolsBase64, misplaced_padding_and_loose_values_are_refused) {
  // Decoding needs whole 4-character groups, with "=" only in the last one or two places of the
  // final group. Unpadded leftovers such as "Zg" are refused, so padding is required.
  const char* texts[] = {
      "====",      // "=" in the first place
      "=Zg=",      // the same
      "Z===",      // in the second place
      "Zm9vZ=Zg",  // in the second place of a later group
      "Zg=",       // a third-place "=" without a fourth
      "Zg=a",      // a value after a third-place "="
      "Zg==Zg==",  // a group after the padding
      "Zm8=Zg",    // values after the padding
      "Zg===",     // a third "="
      "Zm8==",     // an "=" after a padded group
      "Zm9vY",     // one value left over
      "Zm9vYm",    // two
      "Zm9vYmF",   // three
      "Zg",        // no padding
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TMV_ERROR_INVALID_FORMAT, Decode(text).first);
  }
}

TEST(HttpToolsBase64, null_texts_and_data_are_refused) {
  TMV_DataBuffer buffer("stale", 5, true);
  // Null text with a nonzero size is refused and still clears the buffer.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_HttpTools::Base64Decode(nullptr, 4, buffer));
  EXPECT_EQ(0u, buffer.GetDataSize());
  TMV_String text("kept");
  // Null data with size 1 is refused and leaves the text as it was, but null with size 0 succeeds
  // and empties it.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, FRW_HttpTools::Base64Encode(nullptr, 1, text));
  EXPECT_STREQ("kept", text.GetChars());
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::Base64Encode(nullptr, 0, text));
  EXPECT_TRUE(text.IsEmpty());
}

TEST(HttpToolsBase64, a_lent_buffer_takes_what_fits_and_refuses_more) {
  uint8_t storage[3] = {0, 0, 0};
  TMV_DataBuffer lent;
  // The buffer is lent 3 bytes of fixed storage.
  ASSERT_EQ(TMV_SUCCESS, lent.SetBuffer(storage, sizeof storage));
  EXPECT_EQ(TMV_SUCCESS, FRW_HttpTools::Base64Decode("Zm9v", 4, lent));
  EXPECT_EQ("foo", Text(lent));
  // Four decoded bytes do not fit in three, so the decode fails with invalid state and leaves the
  // buffer empty rather than half-filled.
  EXPECT_EQ(TMV_ERROR_INVALID_STATE, FRW_HttpTools::Base64Decode("Zm9vYg==", 8, lent));
  EXPECT_EQ(0u, lent.GetDataSize());
}

TEST(HttpToolsBase64, every_byte_survives_encoding_for_every_line_length) {
  std::string bytes;
  // Bytes 255 down to 0, so even short prefixes start with high values.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  for (bool urlSafe : {false, true}) {
    for (uint32_t groupsPerLine = 0; groupsPerLine < 5; ++groupsPerLine) {
      // Sizes 0 to 7 reach every padding case and every short-line case, while 100 and 256 make
      // several full lines.
      for (size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 100, 256}) {
        SCOPED_TRACE(testing::Message() << urlSafe << " " << groupsPerLine << " " << size);
        const std::string input = bytes.substr(0, size);
        const std::string text = Encode(input, groupsPerLine, urlSafe);
        // Takes the last two characters, or the whole text when it is shorter; a trailing CRLF
        // would mean a break after the final line.
        EXPECT_NE("\r\n", text.substr(text.size() < 2 ? 0 : text.size() - 2));
        EXPECT_EQ(Ok(input), Decode(text, urlSafe));
      }
    }
  }
}

#undef TEST_DLNA_FLAGS

}  // namespace
