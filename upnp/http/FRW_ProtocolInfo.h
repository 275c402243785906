// One DLNA protocol-info entry, as a ConnectionManager lists them and a
// media server states them for each resource: protocol, network mask,
// content type and a fourth field, joined by ":"
// ("http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01"). The fourth field
// is "*" or a list of DLNA fields, which are read into their own members.
//
// A value: one thread at a time; distinct infos on different threads.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class FRW_HttpRequestContext;

class FRW_ProtocolInfo {
 public:
  // A field of the fourth part that is none of the DLNA ones.
  struct Field {
    TMV_String name;
    TMV_String value;
  };

  // A file path, for the forms of MakeHttpGet that take the media type from
  // a file's name rather than being given it.
  struct FilePath {
    const char* path;
  };

  // All empty, not valid.
  FRW_ProtocolInfo() = default;
  // Parse of the text; IsValid tells whether it was read.
  explicit FRW_ProtocolInfo(const char* text);
  // The four parts as given; the extra is read as Parse reads a fourth part.
  // When it does not read, or a part holds ":" (its text would not read),
  // the info keeps the parts but is not valid.
  FRW_ProtocolInfo(const char* protocol, const char* mask, const char* contentType,
                   const char* extra);

  // Reads the text, forgetting everything read before.
  // - TMV_ERROR_INVALID_PARAMETERS for a null or empty text;
  // - TMV_ERROR_INVALID_SYNTAX unless it has exactly four ":"-separated
  //   parts, and for a fourth part other than "*" that, trimmed of ";" at
  //   both ends, is not a ";"-separated list of name "=" value fields;
  // - TMV_FAILURE when a field breaks the DLNA rules: the DLNA fields PN,
  //   OP, PS, CI, FLAGS and MAXSP ("DLNA.ORG_PN" and so on, exact case) come
  //   in that order, each at most once, PN, PS and MAXSP not empty, OP of
  //   two characters, CI of one, FLAGS of 32; any other name holds a "_".
  // Other fields are kept in order, those with an empty value dropped. On
  // every failure the info is left empty and not valid, as a new one.
  TMV_Result Parse(const char* text);

  // The four parts joined by ":". The fourth part of a valid info that is
  // not "*" is written from the fields read: the DLNA fields in their order,
  // then the others, joined by ";" (as given when none is left, so that
  // the text still reads); otherwise it is the extra as given.
  TMV_String ToString() const;

  // Whether the other info describes what this one does: protocol, mask and
  // content type each equal (exact case) unless either side is "*"; then a
  // "*" fourth part on either side matches, as do two sides without a DLNA
  // profile (PN); one profile matches only an equal one.
  bool Matches(const FRW_ProtocolInfo& other) const;

  // The third of exactly four ":"-separated parts of the text, whatever the
  // fourth holds; empty for any other text.
  static TMV_String ContentTypeOf(const char* text);

  // The info of "http-get:*:" + the media type + ":" + its DLNA extras for
  // the client (FRW_HttpTools::DlnaExtrasFor) when dlna is set, else "*".
  // The info is replaced; Parse's result (TMV_ERROR_INVALID_SYNTAX for a
  // media type holding ":"), TMV_ERROR_INVALID_PARAMETERS for a null type.
  static TMV_Result MakeHttpGet(const char* mediaType, bool dlna, int32_t clientKind,
                                FRW_ProtocolInfo& info);
  // The same for the client that sent the context's request (no context:
  // an unknown client).
  static TMV_Result MakeHttpGet(const char* mediaType, bool dlna,
                                const FRW_HttpRequestContext* context, FRW_ProtocolInfo& info);
  // The same with the media type of the file's name for the client
  // (FRW_HttpTools::MediaTypeForPath); TMV_ERROR_INVALID_PARAMETERS for a
  // null path.
  static TMV_Result MakeHttpGet(FilePath file, bool dlna, int32_t clientKind,
                                FRW_ProtocolInfo& info);
  // The same with the media type the HTTP server gives the file for the
  // context's client (FRW_HttpServer::GetMimeType).
  static TMV_Result MakeHttpGet(FilePath file, bool dlna, const FRW_HttpRequestContext* context,
                                FRW_ProtocolInfo& info);

  // ---- Fields ----

  const TMV_String& GetProtocol() const { return m_protocol; }
  const TMV_String& GetMask() const { return m_mask; }
  const TMV_String& GetContentType() const { return m_contentType; }
  // The fourth part as given.
  const TMV_String& GetExtra() const { return m_extra; }
  // The DLNA fields; empty when absent.
  const TMV_String& GetPN() const { return m_dlna[PN]; }
  const TMV_String& GetOP() const { return m_dlna[OP]; }
  const TMV_String& GetPS() const { return m_dlna[PS]; }
  const TMV_String& GetCI() const { return m_dlna[CI]; }
  const TMV_String& GetFlags() const { return m_dlna[FLAGS]; }
  const TMV_String& GetMaxSP() const { return m_dlna[MAXSP]; }
  // The other fields, in the order read.
  const TMV_List<Field>& GetOtherFields() const { return m_otherFields; }
  // The fourth part was "*" or read as fields.
  bool IsValid() const { return m_valid; }

 private:
  // The DLNA fields in the order they must come.
  enum DlnaField { PN, OP, PS, CI, FLAGS, MAXSP, DLNA_FIELD_COUNT };

  // Reads the extra into the DLNA and other fields and sets valid; on
  // failure they stay as they were.
  TMV_Result ReadExtra();

  TMV_String m_protocol;
  TMV_String m_mask;
  TMV_String m_contentType;
  TMV_String m_extra;
  TMV_String m_dlna[DLNA_FIELD_COUNT];
  TMV_List<Field> m_otherFields;
  bool m_valid = false;
};
