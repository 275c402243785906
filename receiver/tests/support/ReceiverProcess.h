// Running the real quorbel program in tests: the child process with its
// standard error in a file, a media server in the peer namespace, test
// media made by ffmpeg (once per build tree), and a SOAP client (curl) for
// the actions.
// Header-only; every helper runs inside scripts/in-test-netns.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "receiver/tests/support/ElementText.h"
#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "runtime/text/TMV_Hash.h"

extern char** environ;

namespace quorbel_test {

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch directory removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/quorbel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    m_path = made != nullptr ? made : "";
  }
  ~ScratchDir() {
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// A child process with standard output and error going to one file.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& output_path)
      : m_output(output_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Under ThreadSanitizer the program reads the libmpv suppressions too.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("TSAN_OPTIONS=", 0) != 0) environment.push_back(*entry);
    }
    const char* tsan = getenv("TSAN_OPTIONS");
    environment.push_back(std::string("TSAN_OPTIONS=") + (tsan != nullptr ? tsan : "") +
                          ":suppressions=" QUORBEL_RECEIVER_SUPPORT_DIR "/tsan-libmpv.supp");
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(&entry[0]);
    env.push_back(nullptr);
    if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      int status;
      waitpid(m_pid, &status, 0);
    }
  }
  bool started() const { return m_pid > 0; }
  std::string output() const { return ReadWholeFile(m_output); }
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    return WaitUntil([&] { return output().find(text) != std::string::npos; }, limit);
  }
  void Signal(int number) {
    if (m_pid > 0 && !m_reaped) kill(m_pid, number);
  }
  // The exit code, or -1 when it did not exit in time (or died by signal).
  int WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    if (m_pid <= 0) return -1;
    int status = 0;
    bool exited = WaitUntil(
        [&] {
          if (m_reaped) return true;
          if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            m_status = status;
          }
          return m_reaped;
        },
        limit);
    if (!exited) return -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  int m_status = 0;
  std::string m_output;
};

// Runs a shell command; its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
  pclose(pipe);
  return text;
}

// Short media made by Debian's ffmpeg: a.mp3 (seconds long), v.mp4 and
// v.webm (video and sound), long.mp4 (a minute), p.png. Each entry is the
// ffmpeg arguments and the file they make.
inline std::vector<std::pair<std::string, std::string>> TestMediaRecipe(int seconds) {
  std::string s = std::to_string(seconds);
  return {
      {"-f lavfi -i sine=frequency=440:duration=" + s + " -c:a libmp3lame", "a.mp3"},
      {"-f lavfi -i testsrc=size=160x120:rate=10:duration=" + s + " -f lavfi -i sine=duration=" +
           s + " -c:v mpeg4 -c:a aac -shortest -movflags +faststart",
       "v.mp4"},
      {"-f lavfi -i testsrc=size=160x120:rate=10:duration=" + s +
           " -f lavfi -i sine=duration=" + s + " -c:v libvpx -c:a libopus -shortest",
       "v.webm"},
      {"-f lavfi -i testsrc=size=160x120:rate=10:duration=60 -f lavfi -i sine=duration=60"
       " -c:v mpeg4 -c:a aac -shortest -movflags +faststart",
       "long.mp4"},
      {"-f lavfi -i testsrc=size=160x120 -frames:v 1", "p.png"},
  };
}

// Puts the test media in dir, copies the test may change. ffmpeg is most of
// a fixture's set-up, so each file is made once per build tree, by the
// first test process that needs it while the others wait, and kept under a
// hash of its recipe: a changed recipe makes a new file. A file is made
// aside and renamed into place, so a maker that was killed leaves no
// half-written file behind. False when ffmpeg failed.
inline bool MakeTestMedia(const std::string& dir, int seconds) {
  std::string root = QUORBEL_TEST_MEDIA_DIR;
  if (std::system(("mkdir -p '" + root + "'").c_str()) != 0) return false;
  int lock = open((root + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  bool made = flock(lock, LOCK_EX) == 0;
  for (const auto& step : TestMediaRecipe(seconds)) {
    if (!made) break;
    // FNV-1a: the same in every build.
    const uint64_t hash = TMV_HashFnv1aText64((step.first + '>' + step.second).c_str());
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "/%016llx-", static_cast<unsigned long long>(hash));
    std::string cached = root + prefix + step.second;
    if (access(cached.c_str(), F_OK) != 0) {
      std::string making = root + "/making-XXXXXX";
      if (mkdtemp(&making[0]) == nullptr) {
        made = false;
        break;
      }
      std::string file = making + "/" + step.second;
      std::string command = "ffmpeg -nostdin -loglevel error -y " + step.first + " '" + file + "'";
      made = std::system(command.c_str()) == 0 && std::rename(file.c_str(), cached.c_str()) == 0;
      std::system(("rm -rf '" + making + "'").c_str());
    }
    std::string copy = "cp '" + cached + "' '" + dir + "/" + step.second + "'";
    made = made && std::system(copy.c_str()) == 0;
  }
  close(lock);
  return made;
}

// Test media kept for a whole test suite, since making it is most of a
// set-up: Make in SetUpTestSuite, Remove in TearDownTestSuite.
class SuiteMedia {
 public:
  void Make() {
    m_dir = std::make_unique<ScratchDir>();
    m_ready = MakeTestMedia(m_dir->path(), 2);
  }
  void Remove() {
    m_dir.reset();
    m_ready = false;
  }
  // Whether ffmpeg made it.
  bool ready() const { return m_ready; }
  const std::string& path() const { return m_dir->path(); }

 private:
  std::unique_ptr<ScratchDir> m_dir;
  bool m_ready = false;
};

// The media server in the peer namespace (10.77.0.2), one request line per
// fetch in its output file.
class MediaServer {
 public:
  // HTTPS with the certificate and key when both are given.
  MediaServer(const std::string& dir, const std::string& scratch,
              const std::string& certificate = "", const std::string& key = "")
      : m_scheme(certificate.empty() ? "http" : "https"),
        m_process(Arguments(dir, certificate, key),
                  scratch + "/media-server-" + std::to_string(++Count()) + ".log") {}
  // The base URL once the server listens, else empty.
  std::string Start() {
    if (!m_process.WaitForOutput("port ")) return std::string();
    std::string text = m_process.output();
    size_t at = text.find("port ");
    return m_scheme + "://10.77.0.2:" + std::to_string(std::atoi(text.c_str() + at + 5));
  }
  int CountRequests(const std::string& path) const {
    std::string text = m_process.output();
    std::string line = "GET " + path + "\n";
    int count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
      ++count;
    }
    return count;
  }
  // The path of the last request the server was asked, or empty.
  std::string LastRequest() const {
    std::string text = "\n" + m_process.output();
    // Request lines only: a line that merely contains "GET " is another
    // thread's output.
    size_t at = text.rfind("\nGET ");
    if (at == std::string::npos) return std::string();
    at += 5;
    return text.substr(at, text.find('\n', at) - at);
  }

 private:
  static std::vector<std::string> Arguments(const std::string& dir, const std::string& certificate,
                                            const std::string& key) {
    std::vector<std::string> argv{"/usr/bin/nsenter",
                                  "--net=" + TestPeerNamespace(),
                                  "/usr/bin/python3",
                                  QUORBEL_RECEIVER_SUPPORT_DIR "/media_server.py",
                                  dir,
                                  "10.77.0.2",
                                  "0"};
    if (!certificate.empty()) {
      argv.push_back(certificate);
      argv.push_back(key);
    }
    return argv;
  }
  static int& Count() {
    static int count = 0;
    return count;
  }

  std::string m_scheme;
  ChildProcess m_process;
};

inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A control point speaking SOAP to the receiver with curl.
class SoapClient {
 public:
  explicit SoapClient(const std::string& base) : m_base(base) {}

  // Reads the control URLs from the description; false when it is not
  // served.
  bool Discover() {
    std::string description = RunCommand("curl -s -m 5 " + m_base + "/");
    m_av_transport = ControlUrl(description, "AVTransport");
    m_rendering = ControlUrl(description, "RenderingControl");
    return !m_av_transport.empty() && !m_rendering.empty();
  }

  struct Answer {
    int status = 0;
    std::string body;
  };

  // Arguments as name, value pairs, InstanceID 0 first.
  Answer Call(const std::string& service, const std::string& action,
              const std::vector<std::pair<std::string, std::string>>& arguments = {}) {
    std::string type = "urn:schemas-upnp-org:service:" + service + ":1";
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>";
    for (const auto& argument : arguments) {
      body += "<" + argument.first + ">" + XmlEscape(argument.second) + "</" + argument.first + ">";
    }
    body += "</u:" + action + "></s:Body></s:Envelope>";
    std::string path = service == "RenderingControl" ? m_rendering : m_av_transport;
    std::string file = "/tmp/quorbel-soap-" + std::to_string(getpid()) + ".xml";
    {
      std::ofstream out(file, std::ios::binary);
      out << body;
    }
    std::string text = RunCommand(
        "curl -s -m 10 -w '\\n%{http_code}' -X POST -H 'Content-Type: text/xml; "
        "charset=\"utf-8\"' -H 'SOAPACTION: \"" +
        type + "#" + action + "\"' --data-binary @" + file + " " + m_base + path);
    std::remove(file.c_str());
    Answer answer;
    size_t newline = text.rfind('\n');
    if (newline != std::string::npos) {
      answer.status = std::atoi(text.c_str() + newline + 1);
      answer.body = text.substr(0, newline);
    }
    return answer;
  }

  std::string TransportState() {
    return ElementText(Call("AVTransport", "GetTransportInfo").body, "CurrentTransportState");
  }
  std::string TransportStatus() {
    return ElementText(Call("AVTransport", "GetTransportInfo").body, "CurrentTransportStatus");
  }
  std::string RelTime() {
    return ElementText(Call("AVTransport", "GetPositionInfo").body, "RelTime");
  }
  int Cast(const std::string& uri) {
    return Call("AVTransport", "SetAVTransportURI",
                {{"CurrentURI", uri}, {"CurrentURIMetaData", ""}})
        .status;
  }
  int Act(const std::string& action) {
    if (action == "Play") return Call("AVTransport", "Play", {{"Speed", "1"}}).status;
    return Call("AVTransport", action).status;
  }
  bool WaitForState(const std::string& state,
                    std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    // Each look is a curl process: a short pause between them.
    return WaitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return TransportState() == state;
        },
        limit);
  }

 private:
  static std::string ControlUrl(const std::string& description, const std::string& service) {
    size_t at = description.find("service:" + service + ":1<");
    if (at == std::string::npos) return std::string();
    std::string url = ElementText(description.substr(at), "controlURL");
    return url == "<absent>" ? std::string() : url;
  }

  std::string m_base;
  std::string m_av_transport;
  std::string m_rendering;
};

}  // namespace quorbel_test
