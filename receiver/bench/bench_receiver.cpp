// The receiver program end to end, beside bare libmpv with the same options:
// how long after the media server lets go of a held file the receiver says
// PLAYING (its -v log line) against libmpv's own FILE_LOADED; the receiver
// library in this process, timing libmpv's FILE_LOADED as its main loop
// gets it to the PLAYING it pushes to the renderer (seen through link-time
// wraps of mpv_wait_event and dlna_set_transport_state, this target only);
// its idle memory and threads beside a bare libmpv client's; and mixed SOAP
// actions over four keep-alive connections (per-action p99, memory,
// threads and descriptors after).
// Runs inside scripts/in-test-netns: media from the peer namespace.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpv/client.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "receiver/app/ReceiverPlayback.h"
#include "receiver/bench/support/BenchFootprint.h"
#include "receiver/bench/support/BenchProcess.h"
#include "receiver/facade/dlna_renderer.h"
#include "runtime/bench/support/BenchSummary.h"

namespace {

using quorbel_bench::Child;
using quorbel_bench::Footprint;
using quorbel_bench::FootprintOf;
using quorbel_bench::SettledFootprint;
using quorbel_bench::WaitFor;

using Clock = std::chrono::steady_clock;

// Counts matches that may overlap, since each search restarts one character after the last hit:
// "aaa" holds "aa" twice. The benchmarks use it on the media server's output and on the receiver's
// log.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// What the wraps saw of the in-process receiver: when each FILE_LOADED
// reached its main loop, and when each PLAYING was pushed with how many
// FILE_LOADED events had reached it by then.
struct PlaybackWatch {
  // Guards both vectors: the wraps append from the receiver's main-loop thread and the facade,
  // while the benchmark thread reads them.
  std::mutex lock;
  // In arrival order, so index k is the (k+1)th FILE_LOADED the receiver's main loop got.
  std::vector<Clock::time_point> loaded;
  struct Playing {
    Clock::time_point at;
    // The size of loaded at the push, so loaded[loaded_before - 1] is the latest FILE_LOADED
    // before this PLAYING; 0 means none had arrived.
    size_t loaded_before;
  };
  std::vector<Playing> playing;
};

// A function-local static, so the wraps and the benchmarks share one instance, built on first use
// whichever of them comes first.
PlaybackWatch& Watch() {
  static PlaybackWatch watch;
  return watch;
}

}  // namespace

// The link-time wraps (-Wl,--wrap, this target only). Only the receiver's
// own player counts: the baseline and the bare client wait on theirs.
extern "C" mpv_event* __real_mpv_wait_event(mpv_handle* handle, double timeout);
extern "C" mpv_event* __wrap_mpv_wait_event(mpv_handle* handle, double timeout) {
  // The real wait runs first, so the timestamp marks when libmpv handed the event to the caller,
  // not when it was asked for.
  mpv_event* event = __real_mpv_wait_event(handle, timeout);
  if (event != nullptr && event->event_id == MPV_EVENT_FILE_LOADED && handle == player) {
    auto now = Clock::now();
    std::lock_guard<std::mutex> hold(Watch().lock);
    Watch().loaded.push_back(now);
  }
  return event;
}

// dlna_set_transport_state has C++ linkage: the wrap goes by its mangled
// name.
extern "C" int32_t __real__Z24dlna_set_transport_stateP13dlna_rendererPKc(dlna_renderer* handle,
                                                                          const char* state);
extern "C" int32_t __wrap__Z24dlna_set_transport_stateP13dlna_rendererPKc(dlna_renderer* handle,
                                                                          const char* state) {
  // Every PLAYING push in this process is recorded whatever the handle, and loaded.size() is read
  // under the same lock as the append, so the pair is consistent.
  int32_t result = __real__Z24dlna_set_transport_stateP13dlna_rendererPKc(handle, state);
  if (state != nullptr && std::strcmp(state, "PLAYING") == 0) {
    auto now = Clock::now();
    std::lock_guard<std::mutex> hold(Watch().lock);
    Watch().playing.push_back({now, Watch().loaded.size()});
  }
  return result;
}

namespace {

// Test media, the media server in the peer namespace and the receiver, made
// once for every benchmark.
struct Bed {
  // The temporary directory holding the generated media, the server's log and the release marker.
  std::string dir;
  std::string log_dir;
  Child* server = nullptr;
  // The server's base URL, with the port the server printed; cast paths are appended to it.
  std::string media_url;

  // False when the peer namespace is unset, the directory or media cannot be made, or the server
  // never prints its port.
  bool Make() {
    const char* peer = getenv("QUORBEL_TEST_PEER_NETNS");
    if (peer == nullptr || *peer == '\0') return false;
    // mkdtemp fills in the XXXXXX in place, so the pattern has to be a writable array, not a
    // literal.
    char pattern[] = "/tmp/quorbel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    // Generates a 30-second sine tone as an mp3 through ffmpeg's lavfi source.
    std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=30 " + dir + "/a.mp3";
    if (std::system(command.c_str()) != 0) return false;
    // Runs the media server inside the peer namespace with port 0, leaving the choice of port to
    // the system; it reports it as "port N".
    server = new Child({"/usr/bin/nsenter", std::string("--net=") + peer, "/usr/bin/python3",
                        QUORBEL_RECEIVER_SUPPORT_DIR "/media_server.py", dir, "10.77.0.2", "0"},
                       dir + "/server.log");
    if (!WaitFor([&] { return server->output().find("port ") != std::string::npos; })) return false;
    std::string text = server->output();
    // Reads the digits after "port ", which is 5 characters long: "port 41234" gives 41234.
    media_url =
        "http://10.77.0.2:" + std::to_string(std::atoi(text.c_str() + text.find("port ") + 5));
    return true;
  }
  ~Bed() {
    delete server;
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  size_t Requests(const std::string& path) const {
    // Matches the whole path, query included, so each cast's unique serial lets the count pick out
    // that cast's own request.
    return CountOf(server->output(), "GET " + path + "\n");
  }
  // The benchmarks call Hold before each cast and Release once the server has logged the request;
  // both only remove or create the release marker in the media directory.
  void Hold() { std::remove((dir + "/release").c_str()); }
  void Release() { std::ofstream(dir + "/release").close(); }
};

// Made at the first use; its destructor at exit stops the media server and
// removes the media.
Bed* TheBed() {
  static Bed bed;
  // Make runs on the first call only; a failed Make is not tried again and TheBed stays null for
  // the whole run.
  static bool made = bed.Make();
  return made ? &bed : nullptr;
}

bool HaveBed() {
  // The environment is checked once, so without the peer namespace no benchmark ever tries to
  // build the bed.
  static bool ok = [] {
    const char* peer = getenv("QUORBEL_TEST_PEER_NETNS");
    return peer != nullptr && *peer != '\0';
  }();
  return ok && TheBed() != nullptr;
}

// Sorts a copy and picks index floor(q * n), capped at n - 1: with 50 samples p50 is index 25, p95
// index 47 and p99 index 49. Without samples no counter is set.
void Percentiles(benchmark::State& state, std::vector<double> samples, const char* prefix) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))];
  };
  state.counters[std::string(prefix) + "p50_ms"] = at(0.50);
  state.counters[std::string(prefix) + "p95_ms"] = at(0.95);
  state.counters[std::string(prefix) + "p99_ms"] = at(0.99);
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Casts per benchmark iteration; every benchmark is registered for one iteration, so each yields
// at most 50 samples.
const int kCasts = 50;

// Bare libmpv with the receiver's options: release to FILE_LOADED.
void BM_CastBaselineLibmpv(benchmark::State& state) {
  if (!HaveBed()) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  Bed& bed = *TheBed();
  // configure_player reads these settings, so they are set first, giving the baseline the same
  // null outputs the receiver program gets from --vo null --ao null.
  audio_output = "null";
  video_output = "null";
  mpv_handle* handle = mpv_create();
  configure_player(handle);
  mpv_initialize(handle);
  std::vector<double> samples;
  int serial = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCasts; ++i) {
      bed.Hold();
      // A serial in the query makes each request path unique for Requests.
      std::string path = "/hold/a.mp3?base=" + std::to_string(++serial);
      std::string url = bed.media_url + path;
      const char* load[] = {"loadfile", url.c_str(), "replace", nullptr};
      mpv_command(handle, load);
      // Once the server has logged the request, libmpv is waiting on the held file; a timeout ends
      // the casts early with fewer samples.
      if (!WaitFor([&] { return bed.Requests(path) == 1; })) break;
      // Held: nothing may load.
      bool early = false;
      // Drains queued events without waiting (timeout 0) until MPV_EVENT_NONE; any FILE_LOADED
      // among them came before the release.
      for (;;) {
        mpv_event* event = mpv_wait_event(handle, 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_FILE_LOADED) early = true;
      }
      if (early) state.SkipWithError("loaded while held");
      // The clock starts just before the release, so each sample covers the server's reply and
      // libmpv's open.
      auto released = Clock::now();
      bed.Release();
      // Each wait lasts up to 5 seconds; MPV_EVENT_NONE means it timed out, and that cast's sample
      // is then about 5000 ms.
      for (;;) {
        mpv_event* event = mpv_wait_event(handle, 5.0);
        if (event->event_id == MPV_EVENT_FILE_LOADED) break;
        if (event->event_id == MPV_EVENT_NONE) break;
      }
      samples.push_back(Ms(Clock::now() - released));
    }
  }
  mpv_terminate_destroy(handle);
  Percentiles(state, samples, "load_");
}

// A SOAP client over one keep-alive connection.
class SoapConnection {
 public:
  // No socket yet: the first Call connects.
  SoapConnection(const std::string& host, int port) : m_host(host), m_port(port) {}
  ~SoapConnection() {
    if (m_fd >= 0) close(m_fd);
  }
  bool Call(const std::string& path, const std::string& service, const std::string& action,
            const std::string& arguments) {
    // Every service is addressed as version 1, and every action carries InstanceID 0 ahead of the
    // caller's argument XML.
    std::string type = "urn:schemas-upnp-org:service:" + service + ":1";
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>" + arguments +
        "</u:" + action + "></s:Body></s:Envelope>";
    // Content-Length is the body's size in bytes, which the server needs to find the end of the
    // request on a kept-alive connection.
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: " + m_host + ":" + std::to_string(m_port) +
        "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type + "#" + action +
        "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A connection the server has closed fails the exchange, so it is closed and the request sent
    // once more on a fresh one; a failed connect returns false at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (m_fd < 0 && !Connect()) return false;
      if (Exchange(request)) return true;
      close(m_fd);
      m_fd = -1;
    }
    return false;
  }

 private:
  bool Connect() {
    // SOCK_CLOEXEC keeps the socket out of children this process spawns. The host has to be an
    // IPv4 literal for inet_pton.
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    inet_pton(AF_INET, m_host.c_str(), &address.sin_addr);
    // On failure m_fd goes back to -1, so the next Call tries to connect again.
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(m_fd);
      m_fd = -1;
      return false;
    }
    return true;
  }
  bool Exchange(const std::string& request) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; a short send
    // counts as failure.
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    std::string received;
    char buffer[8192];
    size_t head_end = std::string::npos;
    size_t length = 0;
    for (;;) {
      ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      // Zero means the peer closed, negative an error; either way Call reconnects.
      if (got <= 0) return false;
      received.append(buffer, static_cast<size_t>(got));
      if (head_end == std::string::npos) {
        head_end = received.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::string head = received.substr(0, head_end);
        // The header names are lowercased in a copy, so Content-Length is found in any case; the
        // status line is still checked on the received bytes.
        std::transform(head.begin(), head.end(), head.begin(), ::tolower);
        size_t at = head.find("content-length:");
        if (at == std::string::npos) return false;
        // 15 is the length of "content-length:"; strtoul skips the spaces after it. A response
        // without the header fails.
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
        if (received.compare(0, 12, "HTTP/1.1 200") != 0) return false;
      }
      // Complete once the body is all in: with the blank line at 100 and length 300, 404 bytes are
      // needed.
      if (received.size() >= head_end + 4 + length) return true;
    }
  }

  std::string m_host;
  int m_port;
  int m_fd = -1;
};

std::string ControlUrl(const std::string& description, const std::string& service) {
  // The trailing ":1<" makes the match end at the version, so the service type must be exactly
  // version 1.
  size_t at = description.find("service:" + service + ":1<");
  if (at == std::string::npos) return std::string();
  // 12 is the length of "<controlURL>"; the first control URL after the service type is taken.
  size_t open = description.find("<controlURL>", at) + 12;
  return description.substr(open, description.find("</controlURL>", open) - open);
}

// The two control URLs of the renderer serving on the port.
bool FetchControlUrls(int port, std::string& av_transport, std::string& rendering) {
  std::string description;
  FILE* pipe = popen(("curl -s -m 5 http://10.77.0.1:" + std::to_string(port) + "/").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) description.append(buffer, got);
  pclose(pipe);
  av_transport = ControlUrl(description, "AVTransport");
  rendering = ControlUrl(description, "RenderingControl");
  return !av_transport.empty() && !rendering.empty();
}

// The receiver program as a child process, with the port and control URLs read once it is ready.
struct Program {
  Child* child = nullptr;
  int port = 0;
  std::string av_transport;
  std::string rendering;
  std::string log_path;

  bool Start(const std::string& dir) {
    log_path = dir + "/quorbel.log";
    // Null outputs, and -v so the program logs the "DMR state -> ..." lines BM_CastReceiver
    // counts.
    child = new Child({QUORBEL_PROGRAM_PATH, "--vo", "null", "--ao", "null", "-v"}, log_path);
    if (!WaitFor([&] { return child->output().find("ready: ") != std::string::npos; }))
      return false;
    std::string log = child->output();
    // 9 is the length of "dmr-http=": "dmr-http=49152" gives port 49152.
    port = std::atoi(log.c_str() + log.find("dmr-http=") + 9);
    return FetchControlUrls(port, av_transport, rendering);
  }
  ~Program() { delete child; }
};

// The receiver library set up and taken down as main does it, in this
// process: libmpv with the receiver's options (null outputs), the renderer
// on any port, and the main loop on a thread of its own. Its log lines go to
// a file while it runs, as the program's do.
class InProcessReceiver {
 public:
  bool Start(const std::string& log_path) {
    // stderr is flushed and saved, then pointed at the log file until the destructor restores it;
    // a failed open leaves stderr as it was.
    std::fflush(stderr);
    m_stderr = dup(2);
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log >= 0) {
      dup2(log, 2);
      close(log);
    }
    audio_output = "null";
    video_output = "null";
    // Puts the shared playback state, running included, back to its start-up values, so the loop
    // runs even after an earlier receiver cleared running.
    reset_playback_state();
    player = mpv_create();
    if (player == nullptr) return false;
    configure_player(player);
    if (mpv_initialize(player) < 0) return false;
    dlna_callbacks callbacks = receiver_callbacks();
    // Port 0 leaves the port to the system, and no UUID is given; the port actually bound is read
    // back below.
    renderer = dlna_create("quorbel bench", nullptr, 0, &callbacks);
    if (renderer == nullptr || !start_renderer("quorbel bench")) return false;
    m_loop = std::thread([] {
      // last_poll starts at 0, so the first pass already falls in a new second and polls at once.
      std::time_t last_poll = 0;
      while (running.load() != 0) run_main_loop_pass(last_poll);
    });
    port = dlna_get_http_port(renderer);
    return FetchControlUrls(port, av_transport, rendering);
  }
  ~InProcessReceiver() {
    // running is cleared and the loop joined before take_down_player_and_renderer, so no pass runs
    // against a player being taken down; stderr is restored last, so take-down's log lines still
    // go to the file.
    running.store(0);
    if (m_loop.joinable()) m_loop.join();
    take_down_player_and_renderer();
    if (m_stderr >= 0) {
      std::fflush(stderr);
      dup2(m_stderr, 2);
      close(m_stderr);
    }
  }

  int port = 0;
  std::string av_transport;
  std::string rendering;

 private:
  std::thread m_loop;
  int m_stderr = -1;
};

std::string CastArguments(const std::string& url) {
  // The URL goes in as it is; the URLs built here hold no character that needs XML escaping.
  return "<CurrentURI>" + url + "</CurrentURI><CurrentURIMetaData></CurrentURIMetaData>";
}

// Times from the release of the held file to the receiver program's "DMR state -> PLAYING" log
// line.
void BM_CastReceiver(benchmark::State& state) {
  if (!HaveBed()) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  Bed& bed = *TheBed();
  Program program;
  if (!program.Start(bed.dir)) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  SoapConnection soap("10.77.0.1", program.port);
  std::vector<double> samples;
  int serial = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCasts; ++i) {
      bed.Hold();
      std::string path = "/hold/a.mp3?receiver=" + std::to_string(++serial);
      // The count before the cast, so any increase afterwards belongs to this cast.
      size_t playing = CountOf(program.child->output(), "DMR state -> PLAYING\n");
      if (!soap.Call(program.av_transport, "AVTransport", "SetAVTransportURI",
                     CastArguments(bed.media_url + path))) {
        state.SkipWithError("cast failed");
        break;
      }
      if (!WaitFor([&] { return bed.Requests(path) == 1; })) break;
      // A PLAYING logged while the file is held marks the run as failed, but the cast is still
      // timed.
      if (CountOf(program.child->output(), "DMR state -> PLAYING\n") != playing) {
        state.SkipWithError("PLAYING while held");
      }
      auto released = Clock::now();
      bed.Release();
      // WaitFor's result is ignored: after a 5-second timeout the sample is about 5000 ms.
      WaitFor([&] { return CountOf(program.child->output(), "DMR state -> PLAYING\n") > playing; },
              5000);
      samples.push_back(Ms(Clock::now() - released));
    }
  }
  Percentiles(state, samples, "playing_");
}

// libmpv's FILE_LOADED, as the receiver's main loop gets it, to the PLAYING
// the receiver pushes to the renderer; a PLAYING before its FILE_LOADED is
// counted, never timed.
void BM_CastFileLoadedToPlaying(benchmark::State& state) {
  if (!HaveBed()) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  Bed& bed = *TheBed();
  // The receiver runs in this process here, so the link-time wraps see its main loop and its
  // pushes.
  InProcessReceiver receiver;
  if (!receiver.Start(bed.dir + "/in-process.log")) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  SoapConnection soap("10.77.0.1", receiver.port);
  PlaybackWatch& watch = Watch();
  auto counts = [&] {
    std::lock_guard<std::mutex> hold(watch.lock);
    return std::make_pair(watch.loaded.size(), watch.playing.size());
  };
  std::vector<double> samples;
  int early = 0;
  int missed = 0;
  int serial = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCasts; ++i) {
      bed.Hold();
      std::string path = "/hold/a.mp3?in-process=" + std::to_string(++serial);
      // Counts of FILE_LOADED and PLAYING seen before this cast; the cast's PLAYING is the first
      // one after them.
      auto before = counts();
      if (!soap.Call(receiver.av_transport, "AVTransport", "SetAVTransportURI",
                     CastArguments(bed.media_url + path))) {
        state.SkipWithError("cast failed");
        break;
      }
      if (!WaitFor([&] { return bed.Requests(path) == 1; })) break;
      bed.Release();
      // A cast without a PLAYING within 5 seconds counts as missed and is not timed.
      if (!WaitFor([&] { return counts().second > before.second; }, 5000)) {
        ++missed;
        continue;
      }
      std::lock_guard<std::mutex> hold(watch.lock);
      // The first PLAYING pushed after the cast sits at index before.second.
      const PlaybackWatch::Playing& playing = watch.playing[before.second];
      // No FILE_LOADED arrived between the cast and this PLAYING, so it counts as early.
      // Otherwise, say before is (3, 3) and playing[3].loaded_before is 4: the sample is
      // playing[3].at minus loaded[3].
      if (playing.loaded_before <= before.first) {
        ++early;
      } else {
        samples.push_back(Ms(playing.at - watch.loaded[playing.loaded_before - 1]));
      }
    }
  }
  Percentiles(state, samples, "loaded_to_playing_");
  // NAN marks a run with no timed casts.
  state.counters["loaded_to_playing_max_ms"] =
      samples.empty() ? NAN : *std::max_element(samples.begin(), samples.end());
  state.counters["casts"] = static_cast<double>(samples.size());
  state.counters["playing_before_loaded"] = early;
  state.counters["missed"] = missed;
}

// The program idle beside a bare libmpv client with the same options.
void BM_ReceiverIdleFootprint(benchmark::State& state) {
  if (!HaveBed()) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  Program program;
  if (!program.Start(TheBed()->dir)) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  Footprint idle;
  Footprint bare;
  for (auto _ : state) {
    // One second of idle time before the receiver's footprint is taken; the bare client is
    // measured in the same iteration for comparison.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idle = SettledFootprint(program.child->pid());
    bare = quorbel_bench::BareLibmpvIdleFootprint(TheBed()->dir);
  }
  state.counters["rss_kB"] = idle.rss_kib;
  state.counters["threads"] = idle.threads;
  state.counters["descriptors"] = idle.fds;
  state.counters["bare_rss_kB"] = bare.rss_kib;
  state.counters["bare_threads"] = bare.threads;
}

// Mixed actions from four connections: reads, volume, transport commands.
void BM_ReceiverMixedActions(benchmark::State& state) {
  if (!HaveBed()) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  Program program;
  if (!program.Start(TheBed()->dir)) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  // The action count comes from the registration's argument, 10000.
  const int total = static_cast<int>(state.range(0));
  const int connections = 4;
  std::vector<double> samples;
  std::atomic<int> failures{0};
  Footprint after_first;
  for (auto _ : state) {
    // One sample list per connection, so the threads append without a lock; the lists are merged
    // after both runs.
    std::vector<std::vector<double>> per(connections);
    // Connection c takes the indices from + c, from + c + 4, and so on: in run(0, 1000) connection
    // 1 sends 1, 5, 9 and onwards. Each run opens four fresh connections.
    auto run = [&](int from, int to) {
      std::vector<std::thread> threads;
      for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
          SoapConnection soap("10.77.0.1", program.port);
          for (int i = from + c; i < to; i += connections) {
            auto start = Clock::now();
            bool ok = false;
            // i % 5 picks the action. The fifth kind alternates by parity: i = 4 sends Stop, i = 9
            // sends Pause. SetVolume sends i % 101, within 0 to 100.
            switch (i % 5) {
              case 0:
                ok = soap.Call(program.av_transport, "AVTransport", "GetPositionInfo", "");
                break;
              case 1:
                ok = soap.Call(program.av_transport, "AVTransport", "GetTransportInfo", "");
                break;
              case 2:
                ok = soap.Call(program.rendering, "RenderingControl", "SetVolume",
                               "<Channel>Master</Channel><DesiredVolume>" +
                                   std::to_string(i % 101) + "</DesiredVolume>");
                break;
              case 3:
                ok = soap.Call(program.rendering, "RenderingControl", "GetVolume",
                               "<Channel>Master</Channel>");
                break;
              default:
                ok = soap.Call(program.av_transport, "AVTransport", i % 2 ? "Pause" : "Stop", "");
                break;
            }
            if (!ok) failures.fetch_add(1);
            per[c].push_back(Ms(Clock::now() - start));
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
    };
    // The first 1000 actions are a warm-up; the footprint after them is the base the growth
    // counters are measured from.
    int first = std::min(total, 1000);
    run(0, first);
    after_first = SettledFootprint(program.child->pid());
    run(first, total);
    for (auto& list : per) samples.insert(samples.end(), list.begin(), list.end());
  }
  Percentiles(state, samples, "action_");
  // kIsRate divides the action count by the benchmark's elapsed time, giving actions per second.
  state.counters["actions_per_s"] =
      benchmark::Counter(static_cast<double>(samples.size()), benchmark::Counter::kIsRate);
  state.counters["failed_actions"] = failures.load();
  Footprint after = SettledFootprint(program.child->pid());
  state.counters["rss_growth_kB"] = after.rss_kib - after_first.rss_kib;
  state.counters["thread_growth"] = after.threads - after_first.threads;
  state.counters["descriptor_growth"] = after.fds - after_first.fds;
}

// Each benchmark runs one iteration in real time; the repetition lives in the loops inside it.
BENCHMARK(BM_CastBaselineLibmpv)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CastReceiver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CastFileLoadedToPlaying)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReceiverIdleFootprint)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The argument 10000 appears in the run name Summarize looks up.
BENCHMARK(BM_ReceiverMixedActions)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reads counters by full run name, which carries the "/iterations:1/real_time" suffix the
// registrations give.
void Summarize(const quorbel_bench::SummaryReporter& runs) {
  using quorbel_bench::Fixed;
  using quorbel_bench::SummaryLine;
  const std::string baseline = "BM_CastBaselineLibmpv/iterations:1/real_time";
  const std::string cast = "BM_CastReceiver/iterations:1/real_time";
  SummaryLine("Cast to PLAYING / bare libmpv to FILE_LOADED",
              "p50 " + Fixed(runs.Counter(cast, "playing_p50_ms"), 1) + " / " +
                  Fixed(runs.Counter(baseline, "load_p50_ms"), 1) + " ms, p99 " +
                  Fixed(runs.Counter(cast, "playing_p99_ms"), 1) + " / " +
                  Fixed(runs.Counter(baseline, "load_p99_ms"), 1) + " ms");
  const std::string loaded = "BM_CastFileLoadedToPlaying/iterations:1/real_time";
  double most = runs.Counter(loaded, "loaded_to_playing_max_ms");
  double early = runs.Counter(loaded, "playing_before_loaded");
  double missed = runs.Counter(loaded, "missed");
  // This line is judged by early == 0, missed == 0 and a maximum of at most 20 ms, as its target
  // text states.
  SummaryLine("libmpv FILE_LOADED to PLAYING pushed (in process)",
              "p50 " + Fixed(runs.Counter(loaded, "loaded_to_playing_p50_ms"), 3) + " ms, p99 " +
                  Fixed(runs.Counter(loaded, "loaded_to_playing_p99_ms"), 3) + " ms, max " +
                  Fixed(most, 3) + " ms (" + Fixed(runs.Counter(loaded, "casts"), 0) +
                  " casts), before FILE_LOADED " + Fixed(early, 0) + ", missed " + Fixed(missed, 0),
              "never before it, <= 20 ms after", early == 0 && missed == 0 && most <= 20);
  const std::string idle = "BM_ReceiverIdleFootprint/iterations:1/real_time";
  // The footprint counters are in kB; dividing by 1024 gives the MB shown.
  SummaryLine("Idle receiver / bare libmpv",
              "RSS " + Fixed(runs.Counter(idle, "rss_kB") / 1024, 1) + " / " +
                  Fixed(runs.Counter(idle, "bare_rss_kB") / 1024, 1) + " MB, threads " +
                  Fixed(runs.Counter(idle, "threads"), 0) + " / " +
                  Fixed(runs.Counter(idle, "bare_threads"), 0) + ", receiver fds " +
                  Fixed(runs.Counter(idle, "descriptors"), 0));
  const std::string mixed = "BM_ReceiverMixedActions/10000/iterations:1/real_time";
  SummaryLine("10,000 mixed actions, 4 connections",
              Fixed(runs.Counter(mixed, "actions_per_s"), 0) + " actions/s, p99 " +
                  Fixed(runs.Counter(mixed, "action_p99_ms"), 2) + " ms, failed " +
                  Fixed(runs.Counter(mixed, "failed_actions"), 0) +
                  "; growth after the first 1,000: RSS +" +
                  Fixed(runs.Counter(mixed, "rss_growth_kB"), 0) + " kB, threads +" +
                  Fixed(runs.Counter(mixed, "thread_growth"), 0) + ", fds +" +
                  Fixed(runs.Counter(mixed, "descriptor_growth"), 0));
}

}  // namespace

int main(int argc, char** argv) {
  // With the bare-libmpv argument, the process runs only the bare libmpv client and exits with its
  // result, so this same binary can play that part.
  if (argc > 1 && std::strcmp(argv[1], quorbel_bench::kBareLibmpvArgument) == 0) {
    return quorbel_bench::RunBareLibmpvClient();
  }
  // The in-process renderer writes to peers that may have hung up.
  signal(SIGPIPE, SIG_IGN);
  // Runs the registered benchmarks, then Summarize on their results.
  return quorbel_bench::RunWithSummary(argc, argv, Summarize);
}
