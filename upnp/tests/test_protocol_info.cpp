/*
 * Tests FRW_ProtocolInfo, which reads a text of four ":"-separated parts (protocol, mask, content
 * type and a fourth part of ";"-separated name=value fields) into fields, writes it back with
 * ToString, matches two infos and builds http-get infos from a media type or a file path. The
 * helpers Others and Fields flatten an info into one string, so that each row checks every field
 * in a single assertion. kEmpty is that string for an info holding nothing. Most tests start from
 * the full info kFull, so that a parse or build shows it replaces earlier state rather than
 * merging with it.
 */
#include "upnp/http/FRW_ProtocolInfo.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "upnp/core/FRW_HttpRequestContext.h"
#include "upnp/http/FRW_HttpTools.h"

namespace {

// A macro rather than a constant, so that string literal concatenation can paste it into both
// input texts and expected outputs; it is undefined at the end of the namespace.
#define TEST_FLAGS_VALUE "01500000000000000000000000000000"

// The other fields as "name=value" joined by ";".
std::string Others(const FRW_ProtocolInfo& info) {
  std::string text;
  // The ";" goes before every field but the first, so no other fields give "" and one field gives
  // "name=value" with no separator.
  for (const FRW_ProtocolInfo::Field& field : info.GetOtherFields()) {
    if (!text.empty()) text += ";";
    text += std::string(field.name.GetChars()) + "=" + field.value.GetChars();
  }
  return text;
}

// Every field, one line, to compare two infos at once.
std::string Fields(const FRW_ProtocolInfo& info) {
  // Protocol, mask and content type print bare, while each DLNA field prints its label even when
  // empty, so "PN=" reads as no profile; the other fields come last, after " | ".
  return std::string(info.IsValid() ? "valid" : "not valid") + " | " +
         info.GetProtocol().GetChars() + " | " + info.GetMask().GetChars() + " | " +
         info.GetContentType().GetChars() + " | PN=" + info.GetPN().GetChars() +
         " OP=" + info.GetOP().GetChars() + " PS=" + info.GetPS().GetChars() +
         " CI=" + info.GetCI().GetChars() + " FLAGS=" + info.GetFlags().GetChars() +
         " MAXSP=" + info.GetMaxSP().GetChars() + " | " + Others(info);
}

// Fields() of a default or cleared info: not valid, every part and DLNA field empty, and no other
// fields.
const char* const kEmpty = "not valid |  |  |  | PN= OP= PS= CI= FLAGS= MAXSP= | ";

// A full info, so that a later parse shows what it keeps of it.
const char* const kFull =
    "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_PS=-2,2;DLNA.ORG_CI=0;"
    "DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE ";DLNA.ORG_MAXSP=4;MICROSOFT.COM_X=1";

// ---- Parse and ToString ----

TEST(ProtocolInfoParse, valid_texts_read_into_fields_and_write_back) {
  // Each row's text must parse; "fields" is the Fields() string expected afterwards.
  struct Case {
    int line;
    const char* text;
    const char* fields;   // Fields() of the result
    const char* written;  // ToString(); null: the text itself
  };
  // The rows show that a fourth part of "*" gives no fields, that only ":" splits parts (so a
  // content type may hold ";" and "="), that an empty protocol, mask and type still read as valid,
  // and that writing puts the DLNA fields ahead of the others.
  const Case cases[] = {
      {__LINE__, "http-get:*:audio/mpeg:*",
       "valid | http-get | * | audio/mpeg | PN= OP= PS= CI= FLAGS= MAXSP= | ", nullptr},
      {__LINE__, "*:*:*:*", "valid | * | * | * | PN= OP= PS= CI= FLAGS= MAXSP= | ", nullptr},
      {__LINE__, ":::*", "valid |  |  |  | PN= OP= PS= CI= FLAGS= MAXSP= | ", nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3",
       "valid | http-get | * | audio/mpeg | PN=MP3 OP= PS= CI= FLAGS= MAXSP= | ", nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_OP=10",
       "valid | http-get | * | audio/mpeg | PN= OP=10 PS= CI= FLAGS= MAXSP= | ", nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PS=-2,-1/2,1/2,2",
       "valid | http-get | * | audio/mpeg | PN= OP= PS=-2,-1/2,1/2,2 CI= FLAGS= MAXSP= | ",
       nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_CI=1",
       "valid | http-get | * | audio/mpeg | PN= OP= PS= CI=1 FLAGS= MAXSP= | ", nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE,
       "valid | http-get | * | audio/mpeg | PN= OP= PS= CI= FLAGS=" TEST_FLAGS_VALUE " MAXSP= | ",
       nullptr},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_MAXSP=4.5",
       "valid | http-get | * | audio/mpeg | PN= OP= PS= CI= FLAGS= MAXSP=4.5 | ", nullptr},
      {__LINE__, kFull,
       "valid | http-get | * | audio/mpeg | PN=MP3 OP=01 PS=-2,2 CI=0 FLAGS=" TEST_FLAGS_VALUE
       " MAXSP=4 | MICROSOFT.COM_X=1",
       nullptr},
      {__LINE__, "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM",
       "valid | http-get | * | audio/L16;rate=44100;channels=2 | PN=LPCM OP= PS= CI= FLAGS= "
       "MAXSP= | ",
       nullptr},
      // The ";" at both ends go.
      {__LINE__, "http-get:*:video/mp4:;;DLNA.ORG_OP=01;",
       "valid | http-get | * | video/mp4 | PN= OP=01 PS= CI= FLAGS= MAXSP= | ",
       "http-get:*:video/mp4:DLNA.ORG_OP=01"},
      // Other fields keep their order and follow the DLNA ones.
      {__LINE__, "http-get:*:video/mp4:B_B=2;DLNA.ORG_PN=AVC;A_A=1;DLNA.ORG_CI=0;C.C_=3",
       "valid | http-get | * | video/mp4 | PN=AVC OP= PS= CI=0 FLAGS= MAXSP= | B_B=2;A_A=1;C.C_=3",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC;DLNA.ORG_CI=0;B_B=2;A_A=1;C.C_=3"},
      // Names compare exactly: this one is no DLNA field.
      {__LINE__, "http-get:*:video/mp4:dlna.org_pn=AVC",
       "valid | http-get | * | video/mp4 | PN= OP= PS= CI= FLAGS= MAXSP= | dlna.org_pn=AVC",
       nullptr},
      // Other fields with empty values are dropped.
      {__LINE__, "http-get:*:video/mp4:DLNA.ORG_PN=AVC;X_EMPTY=;Y_B=2",
       "valid | http-get | * | video/mp4 | PN=AVC OP= PS= CI= FLAGS= MAXSP= | Y_B=2",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC;Y_B=2"},
      // When nothing is left the fourth part is written as given, so that
      // it reads again.
      {__LINE__, "http-get:*:video/mp4:X_EMPTY=",
       "valid | http-get | * | video/mp4 | PN= OP= PS= CI= FLAGS= MAXSP= | ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_ProtocolInfo info;
    // Success is expected for every row, including those whose other fields are all dropped.
    EXPECT_EQ(TMV_SUCCESS, info.Parse(c.text));
    EXPECT_EQ(c.fields, Fields(info));
    const TMV_String written = info.ToString();
    // A null "written" means ToString must give back the input text byte for byte.
    EXPECT_STREQ(c.written != nullptr ? c.written : c.text, written.GetChars());
    // What is written reads into the same fields.
    const FRW_ProtocolInfo again(written.GetChars());
    EXPECT_EQ(c.fields, Fields(again));
  }
}

TEST(ProtocolInfoParse, a_failed_parse_leaves_nothing_of_an_earlier_one) {
  struct Case {
    int line;
    const char* text;
    TMV_Result result;
  };
  // Null or empty text gives TMV_ERROR_INVALID_PARAMETERS, a wrong part count or a field not of
  // the form name=value gives TMV_ERROR_INVALID_SYNTAX, and well-formed fields that break the DLNA
  // rules give TMV_FAILURE. Per these rows, OP before PN fails, FLAGS before CI fails, a repeated
  // PN fails, CI "01" and OP "1" or "011" fail, empty DLNA values fail, a flags value one
  // character short or long fails, and an empty name fails.
  const Case cases[] = {
      {__LINE__, nullptr, TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, "", TMV_ERROR_INVALID_PARAMETERS},
      // Three or five parts.
      {__LINE__, "http-get:*:audio/mpeg", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:*:*", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get", TMV_ERROR_INVALID_SYNTAX},
      // Fields that are not name "=" value, and no field at all.
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3=2", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:;;", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;;DLNA.ORG_OP=01", TMV_ERROR_INVALID_SYNTAX},
      {__LINE__, "http-get:*:audio/mpeg:**", TMV_ERROR_INVALID_SYNTAX},
      // The form is checked for every field before any rule.
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_OP=01;DLNA.ORG_PN=MP3;broken",
       TMV_ERROR_INVALID_SYNTAX},
      // Fields against the DLNA rules.
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_OP=01;DLNA.ORG_PN=MP3", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE ";DLNA.ORG_CI=0",
       TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_PN=MP3", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_CI=01", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_CI=", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_OP=1", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_OP=011", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_FLAGS=0150000000000000000000000000000",
       TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE "0", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PS=", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_MAXSP=", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;other=1", TMV_FAILURE},
      {__LINE__, "http-get:*:audio/mpeg:=1", TMV_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting from kFull, checked valid, means any field that survived the failed parse would
    // show in Fields().
    FRW_ProtocolInfo info(kFull);
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(c.result, info.Parse(c.text));
    EXPECT_EQ(kEmpty, Fields(info));
    // The raw fourth part is kept apart from the parsed fields, and it is cleared as well.
    EXPECT_TRUE(info.GetExtra().IsEmpty());
    // A cleared info writes four empty parts.
    EXPECT_STREQ(":::", info.ToString().GetChars());
  }
}

TEST(ProtocolInfoParse, a_second_parse_replaces_every_field) {
  FRW_ProtocolInfo info(kFull);
  // The second text has no DLNA fields, so PN through MAXSP must all come back empty, and kFull's
  // other field must be gone.
  ASSERT_EQ(TMV_SUCCESS, info.Parse("rtsp-rtp-udp:*:video/mp4:OTHER_B=2"));
  EXPECT_EQ("valid | rtsp-rtp-udp | * | video/mp4 | PN= OP= PS= CI= FLAGS= MAXSP= | OTHER_B=2",
            Fields(info));
  // A fourth part of "*" leaves no other fields, so OTHER_B from the previous parse must not
  // remain.
  ASSERT_EQ(TMV_SUCCESS, info.Parse("http-get:*:video/mp4:*"));
  EXPECT_EQ("valid | http-get | * | video/mp4 | PN= OP= PS= CI= FLAGS= MAXSP= | ", Fields(info));
}

TEST(ProtocolInfoParse, an_info_reads_its_own_field) {
  // Built from parts, the extra holds a whole protocol info (and so is not
  // valid itself); reading it replaces the field being read.
  FRW_ProtocolInfo info("a", "b", "c", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3");
  // The extra contains ":", which makes an info built from parts not valid, as the colon rows
  // below also show.
  ASSERT_FALSE(info.IsValid());
  // The text handed to Parse is the info's own extra, which this parse replaces; the expected
  // fields show that the whole text was still read.
  ASSERT_EQ(TMV_SUCCESS, info.Parse(info.GetExtra().GetChars()));
  EXPECT_EQ("valid | http-get | * | audio/mpeg | PN=MP3 OP= PS= CI= FLAGS= MAXSP= | ",
            Fields(info));
}

TEST(ProtocolInfoParse, the_four_part_constructor_keeps_its_parts_when_the_extra_fails) {
  // The ";" at both ends of the extra are trimmed here as in Parse, so the written text has none.
  const FRW_ProtocolInfo good("http-get", "*", "video/mp4", ";DLNA.ORG_PN=AVC;");
  EXPECT_EQ("valid | http-get | * | video/mp4 | PN=AVC OP= PS= CI= FLAGS= MAXSP= | ", Fields(good));
  EXPECT_STREQ("http-get:*:video/mp4:DLNA.ORG_PN=AVC", good.ToString().GetChars());

  // OP before PN breaks the field order. The three parts are kept but the DLNA fields stay empty,
  // and the info is not valid.
  const FRW_ProtocolInfo bad("http-get", "*", "video/mp4", "DLNA.ORG_OP=01;DLNA.ORG_PN=AVC");
  EXPECT_EQ("not valid | http-get | * | video/mp4 | PN= OP= PS= CI= FLAGS= MAXSP= | ", Fields(bad));
  // Even when not valid, ToString writes the extra exactly as given.
  EXPECT_STREQ("http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_PN=AVC", bad.ToString().GetChars());

  // A part with ":" would write a text that never reads.
  for (const FRW_ProtocolInfo& colon :
       {FRW_ProtocolInfo("http:get", "*", "video/mp4", "*"),
        FRW_ProtocolInfo("http-get", "*", "video/mp4", "X_A=1:2")}) {
    // Both a ":" in the protocol and a ":" inside the extra make the info not valid.
    EXPECT_FALSE(colon.IsValid());
  }

  // A default-constructed info matches kEmpty and writes the same ":::" as a cleared one.
  const FRW_ProtocolInfo none;
  EXPECT_EQ(kEmpty, Fields(none));
  EXPECT_STREQ(":::", none.ToString().GetChars());
}

// ContentTypeOf is static and needs no valid info: it returns the third part only when the text
// splits into exactly four parts.
TEST(ProtocolInfoParse, the_content_type_is_the_third_of_four_parts) {
  struct Case {
    int line;
    const char* text;
    const char* type;
  };
  const Case cases[] = {
      {__LINE__, "http-get:*:audio/mpeg:*", "audio/mpeg"},
      {__LINE__, "http-get:*:audio/L16;rate=44100;channels=2:DLNA.ORG_PN=LPCM",
       "audio/L16;rate=44100;channels=2"},
      // The fourth part need not read.
      {__LINE__, "http-get:*:video/mp4:DLNA.ORG_CI=22", "video/mp4"},
      {__LINE__, "http-get:*::*", ""},
      {__LINE__, "http-get:*:audio/mpeg", ""},
      {__LINE__, "http-get:*:audio/mpeg:*:*", ""},
      {__LINE__, "", ""},
      {__LINE__, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // "CI=22" would fail Parse, yet its type is still returned; wrong part counts, empty text and
    // null all give "".
    EXPECT_STREQ(c.type, FRW_ProtocolInfo::ContentTypeOf(c.text).GetChars());
  }
}

// ---- Matches ----

TEST(ProtocolInfoMatches, parts_match_equal_or_star_and_profiles_match_equal) {
  // Per these rows, protocol, mask and content type each match when equal, compared
  // case-sensitively, or when either side is "*". After that, a "*" fourth part matches any
  // profile, two infos without a PN match, one PN on only one side does not, and two PNs must be
  // equal. OP, CI and other fields never count.
  struct Case {
    int line;
    const char* a;
    const char* b;
    bool matches;  // either way round
  };
  const Case cases[] = {
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3",
       true},
      {__LINE__, "http-get:*:audio/mpeg:*", "rtsp-rtp-udp:*:audio/mpeg:*", false},
      {__LINE__, "*:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
      {__LINE__, "http-get:lan:audio/mpeg:*", "http-get:wan:audio/mpeg:*", false},
      {__LINE__, "http-get:lan:audio/mpeg:*", "http-get:*:audio/mpeg:*", true},
      {__LINE__, "http-get:*:audio/MPEG:*", "http-get:*:audio/mpeg:*", false},
      {__LINE__, "http-get:*:*:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
      // A "*" fourth part matches any profile, but not another protocol.
      {__LINE__, "http-get:*:audio/mpeg:*", "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", true},
      {__LINE__, "http-get:*:audio/mpeg:*", "rtsp-rtp-udp:*:audio/mpeg:DLNA.ORG_PN=MP3", false},
      // Profiles compare exactly; the other fields do not count.
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01",
       "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=10;X_Y=1", true},
      {__LINE__, "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3", "http-get:*:audio/mpeg:DLNA.ORG_PN=mp3",
       false},
      {__LINE__, "http-get:*:audio/mp4:DLNA.ORG_PN=AAC_ISO", "http-get:*:audio/mp4:DLNA.ORG_PN=AAC",
       false},
      // Without a profile on either side the infos match; with one on one
      // side only they do not.
      {__LINE__, "http-get:*:video/x-matroska:DLNA.ORG_OP=01;DLNA.ORG_CI=0",
       "http-get:*:video/x-matroska:DLNA.ORG_OP=01;DLNA.ORG_CI=0", true},
      {__LINE__, "http-get:*:video/x-matroska:DLNA.ORG_OP=01", "http-get:*:video/x-matroska:X_Y=1",
       true},
      {__LINE__, "http-get:*:video/mp4:DLNA.ORG_OP=01",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC;DLNA.ORG_OP=01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FRW_ProtocolInfo a(c.a);
    const FRW_ProtocolInfo b(c.b);
    // Both infos are asserted valid first, so that a failed parse cannot pass for a non-match.
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    // Checking both orders makes every row also a check that Matches is symmetric.
    EXPECT_EQ(c.matches, a.Matches(b));
    EXPECT_EQ(c.matches, b.Matches(a));
  }
}

TEST(ProtocolInfoMatches, an_info_without_profile_matches_a_copy_of_itself) {
  FRW_ProtocolInfo info;
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet("video/x-matroska", true,
                                                       FRW_HttpTools::CLIENT_UNKNOWN, info));
  // For this type and client the built info has no PN, so the matches below rest on the rule for
  // two infos without a profile.
  ASSERT_TRUE(info.GetPN().IsEmpty());
  const FRW_ProtocolInfo copy = info;
  EXPECT_TRUE(info.Matches(copy));
  // An info must also match itself, not only a copy of itself.
  EXPECT_TRUE(info.Matches(info));
}

// ---- MakeHttpGet ----

// Every media type of the media-type and extras tables, with some that are
// in neither.
const char* const kMediaTypes[] = {
    "audio/L16",
    "audio/L16;rate=44100;channels=2",
    "audio/L16;rate=44100;channels=1",
    "audio/L16;rate=32000;channels=1",
    "audio/mpeg",
    "audio/mp4",
    "audio/x-ms-wma",
    "audio/wav",
    "audio/x-wav",
    "audio/x-alac",
    "image/gif",
    "image/jpeg",
    "image/jpg",
    "image/jp2",
    "image/png",
    "image/bmp",
    "image/tiff",
    "video/avi",
    "video/x-msvideo",
    "video/mp4",
    "video/mpeg",
    "video/quicktime",
    "video/x-ms-asf",
    "video/x-ms-wmv",
    "video/x-matroska",
    "video/x-flv",
    "video/MP2T",
    "text/xml; charset=\"utf-8\"",
    "application/octet-stream",
};

TEST(ProtocolInfoMakeHttpGet, every_extras_row_reads_and_writes_back_unchanged) {
  // Loops over every integer between the two client constants, in combination with every media
  // type and both dlna settings.
  for (int32_t kind = FRW_HttpTools::CLIENT_UNKNOWN; kind <= FRW_HttpTools::CLIENT_OTHER_PLAYER;
       ++kind) {
    for (const char* type : kMediaTypes) {
      for (bool dlna : {true, false}) {
        SCOPED_TRACE(testing::Message() << kind << " " << type << " " << dlna);
        // Starting from kFull means the build must overwrite every earlier field.
        FRW_ProtocolInfo info(kFull);
        ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(type, dlna, kind, info));
        EXPECT_TRUE(info.IsValid());
        // With dlna the fourth part must be the extras table's text verbatim, unreordered, and
        // without dlna it must be "*". This includes types absent from the tables, such as the
        // charset form.
        const std::string expected = std::string("http-get:*:") + type + ":" +
                                     (dlna ? FRW_HttpTools::DlnaExtrasFor(type, kind) : "*");
        EXPECT_EQ(expected, info.ToString().GetChars());
        // The built info must match one parsed from its own written text.
        EXPECT_TRUE(info.Matches(FRW_ProtocolInfo(expected.c_str())));
      }
    }
  }
}

TEST(ProtocolInfoMakeHttpGet, the_forms_take_type_and_client_from_where_they_say) {
  TMV_HttpRequest ps3("http://10.77.0.1:49494/m", "GET");
  // The X-AV-Client-Info header is the only client hint on this request; the context wraps it with
  // null for its first two arguments.
  ASSERT_EQ(TMV_SUCCESS, ps3.GetHeaders().AddHeader("X-AV-Client-Info", "PLAYSTATION 3"));
  const FRW_HttpRequestContext context(nullptr, nullptr, &ps3);
  const FRW_HttpRequestContext* none = nullptr;
  using Path = FRW_ProtocolInfo::FilePath;
  FRW_ProtocolInfo info;

  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet("image/png", true, &context, info));
  // The PS3 context's image/png gets only OP=01, while the null context below gets PN=PNG_LRG, so
  // the header changes the chosen extras.
  EXPECT_STREQ("http-get:*:image/png:DLNA.ORG_OP=01", info.ToString().GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet("image/png", true, none, info));
  EXPECT_STREQ("http-get:*:image/png:DLNA.ORG_PN=PNG_LRG", info.ToString().GetChars());

  // The FilePath form takes the type from the extension, upper case included: ".MOV" becomes
  // video/mp4 with a profile for CLIENT_PLAYSTATION_3 but video/quicktime without a PN for
  // CLIENT_XBOX_360.
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(Path{"/m/clip.MOV"}, true,
                                                       FRW_HttpTools::CLIENT_PLAYSTATION_3, info));
  EXPECT_STREQ(
      "http-get:*:video/mp4:DLNA.ORG_PN=MPEG4_P2_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
      "DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE,
      info.ToString().GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(Path{"/m/clip.MOV"}, true,
                                                       FRW_HttpTools::CLIENT_XBOX_360, info));
  EXPECT_STREQ(
      "http-get:*:video/quicktime:DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
      "DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE,
      info.ToString().GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(Path{"/m/notes"}, false,
                                                       FRW_HttpTools::CLIENT_UNKNOWN, info));
  // A path with no extension falls to application/octet-stream, and dlna false writes "*".
  EXPECT_STREQ("http-get:*:application/octet-stream:*", info.ToString().GetChars());

  // The server's lookup for the context's client.
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(Path{"/m/clip.avi"}, true, &context, info));
  EXPECT_STREQ(
      "http-get:*:video/x-msvideo:DLNA.ORG_PN=AVI;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
      "DLNA.ORG_FLAGS=" TEST_FLAGS_VALUE,
      info.ToString().GetChars());
  ASSERT_EQ(TMV_SUCCESS, FRW_ProtocolInfo::MakeHttpGet(Path{"/m/tone.WAV"}, false, none, info));
  EXPECT_STREQ("http-get:*:audio/wav:*", info.ToString().GetChars());
}

TEST(ProtocolInfoMakeHttpGet, null_or_unreadable_types_leave_an_empty_info) {
  using Path = FRW_ProtocolInfo::FilePath;
  const FRW_HttpRequestContext* none = nullptr;
  struct Case {
    int line;
    TMV_Result result;
    // std::function lets each row call a different MakeHttpGet overload, each with a null type or
    // path.
    std::function<TMV_Result(FRW_ProtocolInfo&)> make;
  };
  const Case cases[] = {
      {__LINE__, TMV_ERROR_INVALID_PARAMETERS,
       [](FRW_ProtocolInfo& info) {
         return FRW_ProtocolInfo::MakeHttpGet(nullptr, true, 0, info);
       }},
      {__LINE__, TMV_ERROR_INVALID_PARAMETERS,
       [none](FRW_ProtocolInfo& info) {
         return FRW_ProtocolInfo::MakeHttpGet(nullptr, true, none, info);
       }},
      {__LINE__, TMV_ERROR_INVALID_PARAMETERS,
       [](FRW_ProtocolInfo& info) {
         return FRW_ProtocolInfo::MakeHttpGet(Path{nullptr}, true, 0, info);
       }},
      {__LINE__, TMV_ERROR_INVALID_PARAMETERS,
       [none](FRW_ProtocolInfo& info) {
         return FRW_ProtocolInfo::MakeHttpGet(Path{nullptr}, true, none, info);
       }},
      {__LINE__, TMV_ERROR_INVALID_SYNTAX,
       [](FRW_ProtocolInfo& info) {
         // A ":" in the media type would split the written text into more than four parts, so it
         // is refused as invalid syntax.
         return FRW_ProtocolInfo::MakeHttpGet("audio:mpeg", false, 0, info);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_ProtocolInfo info(kFull);
    EXPECT_EQ(c.result, c.make(info));
    // Whatever the failure, the info that started as kFull must end up completely empty.
    EXPECT_EQ(kEmpty, Fields(info));
  }
}

#undef TEST_FLAGS_VALUE

}  // namespace
