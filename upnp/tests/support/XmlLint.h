// A second opinion on the XML the device stack writes: xmllint (libxml2),
// an implementation that shares nothing with ours, checks that a document is
// well-formed. No UPnP schema is available locally, so nothing beyond
// well-formedness is checked.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quorbel_test {

// Whether the xmllint program can be run (scripts/install-deps test
// installs it).
inline bool HaveXmlLint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

// Empty when xmllint finds the document well-formed; otherwise what it
// reports.
inline std::string XmlLintProblems(const std::string& document) {
  char path[] = "/tmp/quorbel-xmllint-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "cannot make a temporary file";
  const bool written =
      write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
  close(fd);
  std::string report;
  if (written) {
    const std::string command = std::string("xmllint --noout ") + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      report = "cannot run xmllint";
    } else {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) report.append(buffer, n);
      const int status = pclose(pipe);
      if (status != 0 && report.empty()) report = "xmllint failed without a word";
    }
  } else {
    report = "cannot write the temporary file";
  }
  unlink(path);
  return report;
}

}  // namespace quorbel_test
