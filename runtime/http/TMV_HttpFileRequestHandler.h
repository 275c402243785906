// A request handler that serves the files below a root directory: a URL
// path below the handler's URL root names a file below its file root. It
// answers GET and HEAD with the file (one byte range when asked), a
// directory with a listing page or its index file when allowed, and refuses
// every path that would lead out of the root.
//
// Refused with TMV_ERROR_PERMISSION_DENIED (403): a percent-decoded path
// with a "." or ".." segment, a NUL or a backslash; a target that symbolic
// links lead out of the root; a segment naming one of the process's standard
// streams ("@STDIN" and its like); anything that is neither a regular file
// nor an allowed directory (a FIFO would block the server).
//
// Threads: configure it before it is registered with a server; after that
// any number of connections may use it at once, since it only reads its
// configuration.
#pragma once

#include <cstdint>

#include "runtime/http/TMV_HttpRequestHandler.h"
#include "runtime/streams/TMV_InputStream.h"
#include "runtime/text/TMV_List.h"
#include "runtime/text/TMV_String.h"

class TMV_HttpFileRequestHandler : public TMV_HttpRequestHandler {
 public:
  // Without autoDirectory a directory is refused. With it, an empty
  // autoIndex answers a directory with a listing page, and a name answers it
  // with that file of the directory (status 302, "Location" naming it).
  // Links and locations are made from the decoded request path, runs of "/"
  // made one, encoded again.
  TMV_HttpFileRequestHandler(const char* urlRoot, const char* fileRoot, bool autoDirectory = false,
                             const char* autoIndex = nullptr);
  ~TMV_HttpFileRequestHandler() override = default;

  // TMV_ERROR_INVALID_STATE without entity on the response; 405 (result 0)
  // for a method other than exactly "GET" or "HEAD"; TMV_ERROR_INVALID_PARAMETERS
  // for a path outside the URL root (the root "/files" holds "/files/a", not
  // "/filesa"); TMV_ERROR_NO_SUCH_ITEM for a file that
  // is missing or cannot be opened; TMV_ERROR_PERMISSION_DENIED as the file
  // comment says. The response protocol becomes "HTTP/1.1" for an
  // "HTTP/1.1" request, and "Accept-Ranges" is "bytes".
  TMV_Result SetupResponse(TMV_HttpRequest& request, const TMV_HttpRequestContext& context,
                           TMV_HttpResponse& response) override;

  // The handler's own media types by extension (without "."; letter case
  // ignored), looked up before the built-in table.
  TMV_Result AddFileTypeMapEntry(const char* extension, const char* mediaType);
  // For files whose extension no table knows; "text/html" by default.
  TMV_Result SetDefaultMediaType(const char* mediaType) {
    return m_defaultMediaType.Assign(mediaType);
  }
  // Whether the built-in table is consulted (by default it is).
  void SetUseDefaultFileTypeMap(bool use) { m_useDefaultTable = use; }

  // The media type of a file name or path: its extension (the text after
  // the last "." of the name, unless that "." begins the name) in lower case,
  // looked up in the handler's map, then the built-in table; else the
  // default media type.
  TMV_String GetContentType(const TMV_String& path) const;

  // Gives the response's entity the stream as its body. Without range text
  // the whole stream, its length known when the stream can tell its size
  // (unless the body is chunked). With range text one byte range ("bytes="
  // then "first-last", "first-" or "-count") as status 206 with
  // "Content-Range"; a range that cannot be served sets status 400 (bad
  // syntax, first after last) or 416 (several ranges, a start at or past
  // the end, a chunked body, or "Accept-Ranges" other than "bytes") with an
  // empty body. An empty stream gets an empty body. A stream that cannot
  // tell its size is served whole. TMV_ERROR_INVALID_STATE without entity;
  // the stream's failure when it cannot be positioned; else 0.
  static TMV_Result SetupResponseBody(TMV_HttpResponse& response,
                                      const TMV_InputStreamReference& stream,
                                      const char* rangeText);

  // The built-in media type of a lower-case extension; null when the table
  // has none (letter case is ignored, the first match wins).
  static const char* GetDefaultContentType(const char* extension);

 private:
  struct FileType {
    TMV_String extension;
    TMV_String mediaType;
  };

  // Answers a directory with its listing page; its links begin with the
  // request path (encoded).
  TMV_Result SetupListing(const TMV_String& requestPath, TMV_HttpResponse& response,
                          const TMV_String& directory, const TMV_String& relative) const;
  // Opens the resolved regular file and makes it the body.
  TMV_Result ServeFile(const TMV_HttpRequest& request, TMV_HttpResponse& response,
                       const TMV_String& resolved, const TMV_String& servedName) const;
  // Resolves a relative path below the file root: a refusal is passed on,
  // any other failure is TMV_ERROR_NO_SUCH_ITEM.
  TMV_Result Resolve(const TMV_String& relative, TMV_String& resolved, int32_t& type) const;

  TMV_String m_urlRoot;
  TMV_String m_fileRoot;
  TMV_List<FileType> m_fileTypes;
  TMV_String m_defaultMediaType;
  bool m_useDefaultTable = true;
  bool m_autoDirectory;
  TMV_String m_autoIndex;
};
