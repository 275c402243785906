// The fixed words of the runtime's HTTP server side: status lines, the pages
// that carry error answers, the header names and values that only a server
// writes, and the limits and defaults of serving.
#pragma once

#include <cstdint>

// ---- Status codes and their reason phrases ----

constexpr int32_t TMV_HTTP_STATUS_OK = 200;
constexpr const char* TMV_HTTP_REASON_OK = "OK";
constexpr int32_t TMV_HTTP_STATUS_PARTIAL_CONTENT = 206;
constexpr const char* TMV_HTTP_REASON_PARTIAL_CONTENT = "Partial Content";
constexpr const char* TMV_HTTP_REASON_FOUND = "Found";
constexpr int32_t TMV_HTTP_STATUS_BAD_REQUEST = 400;
constexpr const char* TMV_HTTP_REASON_BAD_REQUEST = "Bad Request";
constexpr int32_t TMV_HTTP_STATUS_FORBIDDEN = 403;
constexpr const char* TMV_HTTP_REASON_FORBIDDEN = "Forbidden";
constexpr int32_t TMV_HTTP_STATUS_NOT_FOUND = 404;
constexpr const char* TMV_HTTP_REASON_NOT_FOUND = "Not Found";
constexpr int32_t TMV_HTTP_STATUS_METHOD_NOT_ALLOWED = 405;
constexpr const char* TMV_HTTP_REASON_METHOD_NOT_ALLOWED = "Method Not Allowed";
constexpr int32_t TMV_HTTP_STATUS_REQUEST_ENTITY_TOO_LARGE = 413;
constexpr const char* TMV_HTTP_REASON_REQUEST_ENTITY_TOO_LARGE = "Request Entity Too Large";
constexpr int32_t TMV_HTTP_STATUS_RANGE_NOT_SATISFIABLE = 416;
constexpr const char* TMV_HTTP_REASON_RANGE_NOT_SATISFIABLE = "Requested Range Not Satisfiable";
constexpr int32_t TMV_HTTP_STATUS_INTERNAL_ERROR = 500;
constexpr const char* TMV_HTTP_REASON_INTERNAL_ERROR = "Internal Error";
constexpr int32_t TMV_HTTP_STATUS_NOT_IMPLEMENTED = 501;
constexpr const char* TMV_HTTP_REASON_NOT_IMPLEMENTED = "Not Implemented";
constexpr int32_t TMV_HTTP_STATUS_VERSION_NOT_SUPPORTED = 505;
constexpr const char* TMV_HTTP_REASON_VERSION_NOT_SUPPORTED = "HTTP Version Not Supported";

// ---- Methods besides GET and HEAD ----

constexpr const char* TMV_HTTP_METHOD_TRACE = "TRACE";

// ---- Header names and values a server writes or reads ----

constexpr const char* TMV_HTTP_HEADER_ACCEPT_RANGES = "Accept-Ranges";
constexpr const char* TMV_HTTP_HEADER_ALLOW = "Allow";
constexpr const char* TMV_HTTP_HEADER_CONTENT_RANGE = "Content-Range";
constexpr const char* TMV_HTTP_HEADER_RANGE = "Range";
constexpr const char* TMV_HTTP_HEADER_SERVER = "Server";

constexpr const char* TMV_HTTP_RANGE_UNIT_BYTES = "bytes";
constexpr const char* TMV_HTTP_RANGE_PREFIX = "bytes=";
constexpr const char* TMV_HTTP_ALLOWED_FILE_METHODS = "GET, HEAD";

constexpr const char* TMV_HTTP_MEDIA_TYPE_HTML = "text/html";
constexpr const char* TMV_HTTP_SERVER_DEFAULT_SERVER_TEXT = "Tamsvik/1.1.3";

// ---- Pages of the error answers (one line each, no line break) ----

constexpr const char* TMV_HTTP_PAGE_404 =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1><p>The requested "
    "URL was not found on this server.</p></html>";
constexpr const char* TMV_HTTP_PAGE_403 =
    "<html><head><title>403 Forbidden</title></head><body><h1>Forbidden</h1><p>Access to this "
    "URL is forbidden.</p></html>";
constexpr const char* TMV_HTTP_PAGE_500 =
    "<html><head><title>500 Internal Error</title></head><body><h1>Internal Error</h1><p>The "
    "server encountered an unexpected condition which prevented it from fulfilling the "
    "request.</p></html>";
constexpr const char* TMV_HTTP_PAGE_400 =
    "<html><head><title>400 Bad Request</title></head><body><h1>Bad Request</h1><p>The request "
    "breaks the rules of HTTP.</p></html>";
constexpr const char* TMV_HTTP_PAGE_501 =
    "<html><head><title>501 Not Implemented</title></head><body><h1>Not Implemented</h1><p>This "
    "server reads no transfer coding but chunked.</p></html>";
constexpr const char* TMV_HTTP_PAGE_505 =
    "<html><head><title>505 HTTP Version Not Supported</title></head><body><h1>HTTP Version Not "
    "Supported</h1><p>This server speaks HTTP/1.0 and HTTP/1.1 only.</p></html>";
constexpr const char* TMV_HTTP_PAGE_413 =
    "<html><head><title>413 Request Entity Too Large</title></head><body><h1>Request Entity Too "
    "Large</h1><p>The request body is larger than this server accepts.</p></html>";

// ---- Limits and defaults of serving ----

// Request bodies are read into memory before a handler sees them, so they
// are bounded: a longer one is refused before it is read, and a client
// cannot make the server hold more than this per connection.
constexpr uint32_t TMV_HTTP_SERVER_MAX_REQUEST_BODY = 2097152;  // 2 MiB

// Pending connections the listening socket queues; a server that serves
// more at once listens again with its own number.
constexpr uint32_t TMV_HTTP_SERVER_LISTEN_BACKLOG = 20;

// Waiting for a client: -1 waits without limit.
constexpr int32_t TMV_HTTP_SERVER_DEFAULT_CONNECTION_TIMEOUT_MS = -1;
// Reads and writes on a connection: a silent or stalled client is dropped
// after this long.
constexpr int32_t TMV_HTTP_SERVER_DEFAULT_IO_TIMEOUT_MS = 60000;
// A request's head and body must arrive whole within this long. Each read
// is also bounded by the I/O time-out, but a client that trickles a byte now
// and then stays within that one for ever and would hold the one connection
// the server serves.
constexpr int32_t TMV_HTTP_SERVER_DEFAULT_REQUEST_TIMEOUT_MS = 60000;
// Idle time allowed between two requests on a kept-alive connection. The
// server serves one connection at a time, so an idle client holds up every
// other one: this wait is kept short.
constexpr int32_t TMV_HTTP_SERVER_DEFAULT_KEEP_ALIVE_TIMEOUT_MS = 5000;
// After an accept failure other than a time-out the loop pauses this long:
// while descriptors are short the pending connection stays queued, and
// retrying at once would spin.
constexpr int32_t TMV_HTTP_SERVER_ACCEPT_RETRY_DELAY_MS = 1000;
// When a connection ends with request bytes still unread (a refused body),
// they are read and dropped for at most this long before the close: closing
// with unread bytes makes the system reset the connection, which can destroy
// the answer before the client has read it.
constexpr int32_t TMV_HTTP_SERVER_LINGER_MS = 2000;
// The read size of that drain.
constexpr uint32_t TMV_HTTP_SERVER_LINGER_BUFFER_SIZE = 16384;

// The responder's read buffer for heads.
constexpr uint32_t TMV_HTTP_RESPONDER_BUFFER_SIZE = 4096;

// The listing page reserves this much per entry, plus the fixed part.
constexpr uint32_t TMV_HTTP_LISTING_BYTES_PER_ENTRY = 128;
constexpr uint32_t TMV_HTTP_LISTING_FIXED_BYTES = 1024;
