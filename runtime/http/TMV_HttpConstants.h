// The fixed words and limits of the runtime's HTTP/1.x stack: header names,
// tokens, protocol texts, default ports and the bounds that every reader of
// network input enforces.
#pragma once

#include <cstdint>

// ---- Protocol texts and methods ----

constexpr const char* TMV_HTTP_PROTOCOL_1_0 = "HTTP/1.0";
constexpr const char* TMV_HTTP_PROTOCOL_1_1 = "HTTP/1.1";

constexpr const char* TMV_HTTP_METHOD_GET = "GET";
constexpr const char* TMV_HTTP_METHOD_HEAD = "HEAD";

// How a request head is read. Tolerant is what SSDP datagrams need (many
// senders pad them with NUL bytes or write lines no reader can use, and
// nothing is answered); strict is for a server answering a connection,
// where a head that another reader on the way could take differently is
// refused rather than repaired: only empty lines before the request line,
// a request line that splits, and a colon in every header line.
enum TMV_HttpHeadReading : int32_t {
  TMV_HTTP_HEAD_TOLERANT = 0,
  TMV_HTTP_HEAD_STRICT = 1,
};

// ---- Header names (looked up ignoring letter case) ----

constexpr const char* TMV_HTTP_HEADER_CONNECTION = "Connection";
constexpr const char* TMV_HTTP_HEADER_CONTENT_ENCODING = "Content-Encoding";
constexpr const char* TMV_HTTP_HEADER_CONTENT_LENGTH = "Content-Length";
constexpr const char* TMV_HTTP_HEADER_CONTENT_TYPE = "Content-Type";
constexpr const char* TMV_HTTP_HEADER_HOST = "Host";
constexpr const char* TMV_HTTP_HEADER_LOCATION = "Location";
constexpr const char* TMV_HTTP_HEADER_TRANSFER_ENCODING = "Transfer-Encoding";
constexpr const char* TMV_HTTP_HEADER_USER_AGENT = "User-Agent";

// ---- Tokens of Connection and Transfer-Encoding (compared ignoring case) ----

constexpr const char* TMV_HTTP_TOKEN_CLOSE = "close";
constexpr const char* TMV_HTTP_TOKEN_KEEP_ALIVE = "keep-alive";
constexpr const char* TMV_HTTP_TOKEN_CHUNKED = "chunked";

// ---- Schemes and their default ports ----

constexpr const char* TMV_HTTP_SCHEME_HTTP = "http";
constexpr const char* TMV_HTTP_SCHEME_HTTPS = "https";
constexpr const char* TMV_HTTP_URL_PREFIX = "http://";
constexpr const char* TMV_HTTPS_URL_PREFIX = "https://";
// The URL text a request is built with before its target and "Host" fill
// it in, and the host of a request that names none.
constexpr const char* TMV_HTTP_PLACEHOLDER_URL = "http:";
constexpr const char* TMV_HTTP_DEFAULT_HOST = "localhost";
constexpr uint16_t TMV_HTTP_DEFAULT_PORT = 80;
constexpr uint16_t TMV_HTTPS_DEFAULT_PORT = 443;

// ---- Status codes the client treats specially ----

constexpr int32_t TMV_HTTP_STATUS_NO_CONTENT = 204;
constexpr int32_t TMV_HTTP_STATUS_MOVED_PERMANENTLY = 301;
constexpr int32_t TMV_HTTP_STATUS_FOUND = 302;
constexpr int32_t TMV_HTTP_STATUS_SEE_OTHER = 303;
constexpr int32_t TMV_HTTP_STATUS_NOT_MODIFIED = 304;
constexpr int32_t TMV_HTTP_STATUS_TEMPORARY_REDIRECT = 307;

// ---- Bounds on what a peer can make us read ----
// Each defends a reader against a peer that sends without end: memory stays
// bounded and a stream of junk ends in a failure instead of a loop.

// Line reads of a head ask for this many characters, so a line holds at
// most one less; a longer line fails the head.
constexpr uint32_t TMV_HTTP_MAX_LINE_CHARS = 8192;
// Header lines (folded continuation lines included) in one header block or
// chunked trailer.
constexpr uint32_t TMV_HTTP_MAX_HEADER_LINES = 100;
// Bytes of one head: start line, empty lines before it, header lines, each
// line counted with two bytes for its terminator and with the CRs it
// dropped.
constexpr uint32_t TMV_HTTP_MAX_HEAD_BYTES = 65536;
// Line reads of a chunk-size line or trailer line.
constexpr uint32_t TMV_HTTP_MAX_CHUNK_LINE_CHARS = 4096;
// Significant hexadecimal digits of a chunk size: the size fits 32 bits.
constexpr uint32_t TMV_HTTP_MAX_CHUNK_SIZE_DIGITS = 8;
// Interim (1xx) responses in a row before the exchange is given up.
constexpr int32_t TMV_HTTP_MAX_INTERIM_RESPONSES = 10;
// Attempts of one exchange when pooled connections turn out stale.
constexpr int32_t TMV_HTTP_MAX_SEND_ATTEMPTS = 10;
// The buffer through which message heads are read.
constexpr uint32_t TMV_HTTP_HEAD_BUFFER_SIZE = 4096;
// The buffer through which a message is written: a head and a body up to
// about this size leave in one write.
constexpr uint32_t TMV_HTTP_OUTPUT_BUFFER_SIZE = 8192;
// What an entity's Load reads into memory unless its caller allows more: a
// peer's body, of announced length or none, must not make a reader hold
// more than it expects.
constexpr uint32_t TMV_HTTP_ENTITY_LOAD_DEFAULT_LIMIT = 1048576;  // 1 MiB

// ---- Client defaults ----

constexpr int32_t TMV_HTTP_CLIENT_DEFAULT_CONNECTION_TIMEOUT_MS = 30000;
constexpr int32_t TMV_HTTP_CLIENT_DEFAULT_IO_TIMEOUT_MS = 30000;
constexpr int32_t TMV_HTTP_CLIENT_DEFAULT_NAME_RESOLUTION_TIMEOUT_MS = 60000;
constexpr int32_t TMV_HTTP_CLIENT_DEFAULT_REDIRECT_LIMIT = 20;
// A whole exchange, so that no caller is held for ever by a peer that
// trickles; callers with tighter needs set their own.
constexpr int32_t TMV_HTTP_CLIENT_DEFAULT_EXCHANGE_TIMEOUT_MS = 60000;
// The read size with which a caller's drain of an unwanted body reads.
constexpr uint32_t TMV_HTTP_CLIENT_DISCARD_CHUNK = 4096;
constexpr const char* TMV_HTTP_CLIENT_DEFAULT_USER_AGENT = "Tamsvik/1.1.3";

// ---- Connection pool defaults ----

constexpr uint32_t TMV_HTTP_POOL_MAX_CONNECTIONS = 5;
constexpr int64_t TMV_HTTP_POOL_MAX_IDLE_SECONDS = 30;
constexpr int32_t TMV_HTTP_POOL_SWEEP_INTERVAL_MS = 5000;
