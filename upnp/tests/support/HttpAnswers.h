// Reading a server's answers as a client sees them: one response off a raw
// connection, split into status, headers in order and body, read by hand
// so that the code under test does not judge itself.
#pragma once

#include <strings.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "upnp/tests/support/HttpServing.h"

namespace quorbel_test {

struct Answer {
  std::string statusLine;
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;

  // The first header of the name (letter case ignored); "absent" tells.
  std::string Header(const std::string& name, bool* present = nullptr) const {
    for (const auto& header : headers) {
      if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
        if (present != nullptr) *present = true;
        return header.second;
      }
    }
    if (present != nullptr) *present = false;
    return std::string();
  }
  bool Has(const std::string& name) const {
    bool present = false;
    Header(name, &present);
    return present;
  }
  // The header names in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
  }
};

// Reads one response: its head up to the empty line, then a body of its
// "Content-Length" (none without one, or with headOnly). False when the
// connection ends or stays silent for the limit first.
inline bool ReadAnswer(RawClient& client, Answer& answer, bool headOnly = false,
                       int limitMs = 10000) {
  answer = Answer();
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    char byte;
    if (client.Receive(&byte, 1, limitMs) != 1) return false;
    head += byte;
    if (head.size() > 65536) return false;
  }
  size_t lineEnd = head.find("\r\n");
  answer.statusLine = head.substr(0, lineEnd);
  const size_t firstSpace = answer.statusLine.find(' ');
  if (firstSpace == std::string::npos) return false;
  answer.status = std::atoi(answer.statusLine.c_str() + firstSpace + 1);
  const size_t secondSpace = answer.statusLine.find(' ', firstSpace + 1);
  if (secondSpace != std::string::npos) answer.reason = answer.statusLine.substr(secondSpace + 1);
  size_t at = lineEnd + 2;
  while (at < head.size() - 2) {
    lineEnd = head.find("\r\n", at);
    const std::string line = head.substr(at, lineEnd - at);
    const size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    while (!value.empty() && value[0] == ' ') value.erase(0, 1);
    answer.headers.emplace_back(line.substr(0, colon), value);
    at = lineEnd + 2;
  }
  bool present = false;
  const std::string length = answer.Header("Content-Length", &present);
  if (!present || headOnly) return true;
  return client.ReadExactly(std::strtoul(length.c_str(), nullptr, 10), answer.body, limitMs);
}

}  // namespace quorbel_test
