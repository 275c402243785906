/*
 * Writes prefixed log lines to standard error and makes cast URIs fit to show. log_message formats
 * into a stack buffer first. Only a longer line is formatted again, into a heap string sized from
 * that first result. format_log_uri drops user-info, escapes control bytes and caps the length.
 */
#include "receiver/app/ReceiverLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const char kLogPrefix[] = "[quorbel] ";
const size_t kLogUriLimit = 1024;

}  // namespace

void log_message(const char* format, ...) {
  char stack_buffer[1024];
  std::va_list arguments;
  va_start(arguments, format);
  std::va_list copy;
  // The first vsnprintf uses up arguments, so a second pass needs this copy.
  va_copy(copy, arguments);
  int length = std::vsnprintf(stack_buffer, sizeof stack_buffer, format, arguments);
  va_end(arguments);
  std::string line(kLogPrefix);
  if (length < 0) {
    line += "(unprintable log line)";
  } else if (static_cast<size_t>(length) < sizeof stack_buffer) {
    line.append(stack_buffer, static_cast<size_t>(length));
  } else {
    // One extra byte for vsnprintf's terminator, removed by the resize.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, copy);
    text.resize(static_cast<size_t>(length));
    line += text;
  }
  va_end(copy);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string format_log_uri(const char* uri) {
  if (uri == nullptr) return std::string();
  size_t length = std::strlen(uri);
  size_t start = 0;
  // User-info sits between "//" and the first "@" of the authority, which
  // ends at the first "/", "?" or "#" after it.
  const char* authority = std::strstr(uri, "://");
  std::string text;
  if (authority != nullptr) {
    size_t authority_start = static_cast<size_t>(authority - uri) + 3;
    size_t authority_end = authority_start;
    while (authority_end < length && uri[authority_end] != '/' && uri[authority_end] != '?' &&
           uri[authority_end] != '#') {
      ++authority_end;
    }
    size_t at = authority_end;
    for (size_t i = authority_end; i > authority_start; --i) {
      if (uri[i - 1] == '@') {
        at = i - 1;
        break;
      }
    }
    text.assign(uri, authority_start);
    start = at < authority_end ? at + 1 : authority_start;
  }
  text.append(uri + start, length - start);

  std::string shown;
  bool cut = false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts bytes before escaping, so the result can exceed 1024 characters.
    if (i >= kLogUriLimit) {
      cut = true;
      break;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (cut) shown += "...";
  return shown;
}
