// Arbitrary command lines (the input split at NUL bytes into arguments):
// the parse must end with a run whose settings are in range, the help, or a
// refusal that names the option, and never read past the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "receiver/app/ReceiverCommandLine.h"

namespace {

void Require(bool condition) {
  if (!condition) abort();
}

bool IsUuidToken(const std::string& uuid) {
  if (uuid.empty()) return true;
  if (uuid.size() > 64) return false;
  for (char c : uuid) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"quorbel"};
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (size > 0) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  ReceiverOptions options;
  std::string error;
  CommandLineOutcome outcome =
      parse_command_line(static_cast<int>(words.size()), argv.data(), options, error);
  if (outcome == CommandLineOutcome::kRun) {
    Require(error.empty());
    Require(options.http_port >= 0 && options.http_port <= 65535);
    Require(options.volume >= 0 && options.volume <= 100);
    Require(IsUuidToken(options.uuid));
  } else if (outcome == CommandLineOutcome::kInvalid) {
    Require(error.rfind("invalid value for --", 0) == 0);
  }
  return 0;
}
