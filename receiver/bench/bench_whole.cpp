// The whole receiver under load, in the test namespaces: the real quorbel
// program pinned to two cores, control points in the peer namespace on
// the others. The fresh program's idle footprint beside a bare libmpv
// client's, SOAP over keep-alive with 1, 20, 96 and 100 connections (96
// and 100 from four source addresses, each host being capped at 32; 100
// is one more than the server's slots), eventing to 31
// subscribers through 1,000 volume changes, and a soak of mixed actions,
// subscription cycles and play/stop cycles with the program's resident
// memory, threads and descriptors (its growth beside a bare libmpv
// client's through the same play/stop cycles). A summary table ends the
// output; its figures and their aims also go to the table `make bench`
// ends with.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "receiver/bench/support/BenchFootprint.h"
#include "receiver/bench/support/BenchProcess.h"
#include "runtime/bench/support/BenchSummary.h"

namespace {

using quorbel_bench::Child;
using quorbel_bench::Describe;
using quorbel_bench::Fixed;
using quorbel_bench::Footprint;
using quorbel_bench::FootprintOf;

using Clock = std::chrono::steady_clock;
constexpr int kPort = 39417;
constexpr const char* kUuid = "5a1e0d17-0000-4000-8000-0000000b0017";
const char* const kSources[] = {"10.77.0.11", "10.77.0.12", "10.77.0.13", "10.77.0.14"};

std::vector<std::pair<std::string, std::string>> g_summary;  // figure, value

// A figure for this program's table and the summary; an aim, when given,
// with whether it was met.
void Note(const std::string& figure, const std::string& value, const std::string& aim = "",
          bool met = true) {
  g_summary.emplace_back(
      figure, aim.empty() ? value : value + "  [" + (met ? "met" : "not met") + ": " + aim + "]");
  quorbel_bench::SummaryLine(figure, value, aim, met);
}

bool WaitFor(const std::function<bool()>& condition, int limit_ms = 20000) {
  auto until = Clock::now() + std::chrono::milliseconds(limit_ms);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

const char* PeerNamespace() {
  const char* peer = getenv("QUORBEL_TEST_PEER_NETNS");
  return peer != nullptr && *peer != '\0' ? peer : nullptr;
}

// Moves the calling thread into the peer namespace and onto the driver's
// cores (2 and 3 when the machine has them).
bool EnterPeer() {
  int fd = open(PeerNamespace(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  if (std::thread::hardware_concurrency() >= 4) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(2, &set);
    CPU_SET(3, &set);
    (void)sched_setaffinity(0, sizeof set, &set);
  }
  return entered;
}

// One keep-alive HTTP connection from the peer namespace.
class Connection {
 public:
  explicit Connection(const char* source = nullptr) : m_source(source) {}
  ~Connection() {
    if (m_fd >= 0) close(m_fd);
  }
  // The status of the answer, 0 on a failure of the connection.
  int Exchange(const std::string& request, std::string* body = nullptr) {
    if (m_fd < 0 && !Connect()) return 0;
    if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      Drop();
      return 0;
    }
    std::string received;
    char buffer[8192];
    size_t head_end = std::string::npos;
    size_t length = 0;
    for (;;) {
      ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        Drop();
        return 0;
      }
      received.append(buffer, static_cast<size_t>(got));
      if (head_end == std::string::npos) {
        head_end = received.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        std::string head = received.substr(0, head_end);
        std::transform(head.begin(), head.end(), head.begin(), ::tolower);
        size_t at = head.find("content-length:");
        length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
        if (head.find("connection: close") != std::string::npos) m_closing = true;
      }
      if (received.size() >= head_end + 4 + length) break;
    }
    if (body != nullptr) *body = received;
    int status = std::atoi(received.c_str() + 9);
    if (m_closing) Drop();
    return status;
  }
  int reconnects() const { return m_connects - 1; }

 private:
  bool Connect() {
    m_closing = false;
    ++m_connects;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, m_source, &from.sin_addr);
      if (bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return Drop();
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Drop();
    return true;
  }
  bool Drop() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return false;
  }

  const char* m_source;
  int m_fd = -1;
  int m_connects = 0;
  bool m_closing = false;
};

std::string g_av_control, g_rc_control, g_av_events, g_rc_events;

std::string Soap(const std::string& service, const std::string& action,
                 const std::string& arguments = "") {
  std::string type = "urn:schemas-upnp-org:service:" + service + ":1";
  std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
      action + " xmlns:u=\"" + type + "\"><InstanceID>0</InstanceID>" + arguments +
      "</u:" + action + "></s:Body></s:Envelope>";
  const std::string& path = service == "RenderingControl" ? g_rc_control : g_av_control;
  return "POST " + path + " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type + "#" + action +
         "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Volume(int volume) {
  return Soap(
      "RenderingControl", "SetVolume",
      "<Channel>Master</Channel><DesiredVolume>" + std::to_string(volume) + "</DesiredVolume>");
}

// The test bed: media, the media server and the program, made once.
struct Bed {
  std::string dir;
  Child* server = nullptr;
  Child* program = nullptr;
  std::string media_url;

  bool Make() {
    if (PeerNamespace() == nullptr) return false;
    char pattern[] = "/tmp/quorbel-bench-whole-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    if (std::system(
            ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 " + dir + "/a.mp3")
                .c_str()) != 0) {
      return false;
    }
    std::string peer = std::string("nsenter --net=") + PeerNamespace() + " ";
    for (const char* source : kSources) {
      (void)std::system((peer + "ip addr add " + source + "/24 dev qv1 2>/dev/null").c_str());
    }
    server =
        new Child({"/usr/bin/nsenter", std::string("--net=") + PeerNamespace(), "/usr/bin/python3",
                   QUORBEL_RECEIVER_SUPPORT_DIR "/media_server.py", dir, "10.77.0.2", "0"},
                  dir + "/server.log");
    if (!WaitFor([&] { return server->output().find("port ") != std::string::npos; })) return false;
    std::string text = server->output();
    media_url =
        "http://10.77.0.2:" + std::to_string(std::atoi(text.c_str() + text.find("port ") + 5));
    std::vector<std::string> argv{"/usr/bin/taskset",
                                  "-c",
                                  "0,1",
                                  QUORBEL_PROGRAM_PATH,
                                  "--vo",
                                  "null",
                                  "--ao",
                                  "null",
                                  "--port",
                                  std::to_string(kPort),
                                  "--uuid",
                                  kUuid};
    program = new Child(argv, dir + "/quorbel.log");
    if (!WaitFor([&] { return program->output().find("ready: ") != std::string::npos; })) {
      return false;
    }
    std::string description;
    FILE* pipe =
        popen(("curl -s -m 5 http://10.77.0.1:" + std::to_string(kPort) + "/").c_str(), "r");
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) description.append(buffer, got);
    pclose(pipe);
    g_av_control = Element(description, "AVTransport", "controlURL");
    g_rc_control = Element(description, "RenderingControl", "controlURL");
    g_av_events = Element(description, "AVTransport", "eventSubURL");
    g_rc_events = Element(description, "RenderingControl", "eventSubURL");
    return !g_av_control.empty() && !g_rc_events.empty();
  }
  static std::string Element(const std::string& description, const std::string& service,
                             const std::string& tag) {
    size_t at = description.find("service:" + service + ":1<");
    if (at == std::string::npos) return std::string();
    size_t open = description.find("<" + tag + ">", at) + tag.size() + 2;
    return description.substr(open, description.find("</" + tag + ">", open) - open);
  }
  pid_t pid() const {
    // taskset execs the program: the same process.
    return program->pid();
  }
  ~Bed() {
    delete program;
    delete server;
    std::string peer = std::string("nsenter --net=") + PeerNamespace() + " ";
    for (const char* source : kSources) {
      (void)std::system((peer + "ip addr del " + source + "/24 dev qv1 2>/dev/null").c_str());
    }
    if (!dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
  }
};

bool g_bed_made = false;

Bed* TheBed() {
  static Bed* bed = [] {
    g_bed_made = true;
    Bed* made = new Bed();
    if (!made->Make()) {
      delete made;
      return static_cast<Bed*>(nullptr);
    }
    return made;
  }();
  return bed;
}

double Percentile(std::vector<double>& samples, double p) {
  if (samples.empty()) return 0;
  size_t at = static_cast<size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
  return samples[at];
}

// The fresh program idle, before any load, beside a bare libmpv client with
// the same options pinned as the program is.
void BM_WholeIdle(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Footprint idle = quorbel_bench::SettledFootprint(bed->pid());
    Footprint bare =
        quorbel_bench::BareLibmpvIdleFootprint(bed->dir, {"/usr/bin/taskset", "-c", "0,1"});
    state.counters["rss_mb"] = static_cast<double>(idle.rss_kib) / 1024;
    state.counters["threads"] = static_cast<double>(idle.threads);
    state.counters["bare_rss_mb"] = static_cast<double>(bare.rss_kib) / 1024;
    Note("Idle, fresh program", Describe(idle) + " (bare libmpv " + Describe(bare) + ")",
         "RSS within 12 MB of bare libmpv, <= 10 threads",
         bare.rss_kib > 0 && idle.rss_kib - bare.rss_kib <= 12 * 1024 && idle.threads <= 10);
  }
}
BENCHMARK(BM_WholeIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// SOAP actions over keep-alive connections for a few seconds.
void BM_WholeSoapKeepAlive(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  const int connections = static_cast<int>(state.range(0));
  const bool spread = connections > 32;
  const std::string request = Soap("AVTransport", "GetTransportInfo");
  std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
  // When each client's first answer came; each thread writes its own.
  std::vector<Clock::time_point> first_answers(static_cast<size_t>(connections));
  std::atomic<long> errors{0}, non_200{0}, reconnects{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    auto until = Clock::now() + std::chrono::seconds(3);
    auto started = Clock::now();
    for (int i = 0; i < connections; ++i) {
      threads.emplace_back([&, i] {
        if (!EnterPeer()) return;
        Connection connection(spread ? kSources[i % 4] : nullptr);
        while (Clock::now() < until) {
          auto sent = Clock::now();
          int status = connection.Exchange(request);
          if (status == 0) {
            ++errors;
          } else if (status != 200) {
            ++non_200;
          }
          auto answered = Clock::now();
          if (latencies[static_cast<size_t>(i)].empty()) {
            first_answers[static_cast<size_t>(i)] = answered;
          }
          latencies[static_cast<size_t>(i)].push_back(
              std::chrono::duration<double, std::milli>(answered - sent).count());
        }
        // A connection the server closed, to make room or otherwise, shows
        // as an error and a reconnect.
        reconnects += connection.reconnects();
      });
    }
    for (std::thread& thread : threads) thread.join();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The server has 99 connection slots, and busy clients are never
    // closed to make room: clients beyond them wait in the listen queue
    // until the others end, and get their first answer only then. They
    // are counted apart, and that first wait is kept out of the latencies.
    int held = 0;
    double held_ms = 0;
    std::vector<double> all;
    for (size_t i = 0; i < latencies.size(); ++i) {
      std::vector<double>& some = latencies[i];
      if (!some.empty() && first_answers[i] >= until) {
        ++held;
        held_ms = std::max(held_ms, some.front());
        some.erase(some.begin());
      }
      all.insert(all.end(), some.begin(), some.end());
    }
    const int beyond_slots = std::max(0, connections - 99);
    double rate = static_cast<double>(all.size()) / seconds;
    double p50 = Percentile(all, 0.50), p90 = Percentile(all, 0.90), p99 = Percentile(all, 0.99);
    state.counters["actions_per_s"] = rate;
    state.counters["p50_ms"] = p50;
    state.counters["p90_ms"] = p90;
    state.counters["p99_ms"] = p99;
    state.counters["errors"] = static_cast<double>(errors.load());
    state.counters["non_200"] = static_cast<double>(non_200.load());
    state.counters["reconnects"] = static_cast<double>(reconnects.load());
    std::string name =
        "SOAP keep-alive, " + std::to_string(connections) + " conn" + (spread ? " (4 hosts)" : "");
    // Each run's aim, besides no errors and no answer other than 200.
    std::string aim = "0 errors and non-200";
    bool met = errors.load() == 0 && non_200.load() == 0;
    if (connections == 1) {
      aim = "p50 <= 0.05 ms, " + aim;
      met = met && p50 <= 0.05;
    } else if (connections == 20) {
      aim = ">= 60,000/s, " + aim;
      met = met && rate >= 60000;
    } else if (spread) {
      // No busy connection is closed to make room: no reconnects.
      aim = "p99 <= 5 ms, 0 errors, non-200 and reconnects";
      met = met && p99 <= 5 && reconnects.load() == 0;
    }
    if (connections > 99 || held > 0) {
      aim += ", " + std::to_string(beyond_slots) + " beyond the 99 slots held until others end";
      met = met && held == beyond_slots;
    }
    Note(name,
         Fixed(rate, 0) + " actions/s, p50 " + Fixed(p50, 3) + " ms, p90 " + Fixed(p90, 3) +
             " ms, p99 " + Fixed(p99, 3) + " ms, errors " + std::to_string(errors.load()) +
             ", non-200 " + std::to_string(non_200.load()) + ", reconnects " +
             std::to_string(reconnects.load()) +
             (connections > 99 || held > 0
                  ? ", held for a slot " + std::to_string(held) + " (first answer after " +
                        Fixed(held_ms / 1000, 1) + " s)"
                  : ""),
         aim, met);
  }
}
BENCHMARK(BM_WholeSoapKeepAlive)
    ->Arg(1)
    ->Arg(20)
    ->Arg(96)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// NOTIFY receivers in the peer namespace: one listening port each,
// answering 200 and keeping each LastChange body in arrival order.
class Subscribers {
 public:
  Subscribers(int count, int first_port) : m_bodies(static_cast<size_t>(count)) {
    std::thread setup([&] {
      if (!EnterPeer()) return;
      for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(first_port + i));
        inet_pton(AF_INET, "10.77.0.2", &at.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd, 16) == 0) {
          m_listeners.push_back(fd);
        } else {
          close(fd);
        }
      }
    });
    setup.join();
    m_thread = std::thread([this] { Serve(); });
  }
  ~Subscribers() {
    m_stop = true;
    m_thread.join();
    for (int fd : m_listeners) close(fd);
  }
  size_t listening() const { return m_listeners.size(); }
  std::vector<std::vector<std::string>> Bodies() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_bodies;
  }

 private:
  struct Open {
    int fd;
    size_t subscriber;
    std::string received;
  };
  void Serve() {
    std::vector<Open> open;
    while (!m_stop) {
      std::vector<pollfd> ready;
      for (int fd : m_listeners) ready.push_back({fd, POLLIN, 0});
      for (Open& o : open) ready.push_back({o.fd, POLLIN, 0});
      if (poll(ready.data(), ready.size(), 50) <= 0) continue;
      for (size_t i = 0; i < m_listeners.size(); ++i) {
        if (!(ready[i].revents & POLLIN)) continue;
        int fd = accept4(m_listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) open.push_back({fd, i, std::string()});
      }
      for (size_t j = 0; j < open.size(); ++j) {
        if (!(ready[m_listeners.size() + j].revents & (POLLIN | POLLHUP))) continue;
        Open& o = open[j];
        char buffer[8192];
        ssize_t got = recv(o.fd, buffer, sizeof buffer, 0);
        if (got > 0) o.received.append(buffer, static_cast<size_t>(got));
        size_t head = o.received.find("\r\n\r\n");
        bool done = got <= 0;
        if (head != std::string::npos) {
          std::string lower = o.received.substr(0, head);
          std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
          size_t at = lower.find("content-length:");
          size_t length =
              at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10);
          if (o.received.size() >= head + 4 + length) {
            size_t seq = lower.find("\r\nseq:");
            {
              std::lock_guard<std::mutex> hold(m_lock);
              m_bodies[o.subscriber].push_back(
                  (seq == std::string::npos ? std::string("?")
                                            : std::to_string(std::atol(lower.c_str() + seq + 6))) +
                  " " + o.received.substr(head + 4));
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            (void)send(o.fd, answer, sizeof answer - 1, MSG_NOSIGNAL);
            o.received.clear();
          }
        }
        if (done) {
          close(o.fd);
          o.fd = -1;
        }
      }
      open.erase(std::remove_if(open.begin(), open.end(), [](const Open& o) { return o.fd < 0; }),
                 open.end());
    }
    for (Open& o : open) close(o.fd);
  }

  std::vector<int> m_listeners;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_bodies;  // guarded by m_lock
};

std::string Subscribe(Connection& connection, const std::string& path, int port,
                      int* status = nullptr) {
  std::string answer;
  int got = connection.Exchange("SUBSCRIBE " + path +
                                    " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
                                    "\r\nCALLBACK: <http://10.77.0.2:" + std::to_string(port) +
                                    "/>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n"
                                    "Content-Length: 0\r\n\r\n",
                                &answer);
  if (status != nullptr) *status = got;
  std::string lower = answer;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  size_t at = lower.find("\r\nsid:");
  if (at == std::string::npos) return std::string();
  size_t start = answer.find_first_not_of(' ', at + 6);
  return answer.substr(start, answer.find("\r\n", start) - start);
}

// 31 subscribers on each service, 1,000 volume changes: every subscriber
// must get every moderated LastChange of RenderingControl, in order.
void BM_WholeEventing(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  for (auto _ : state) {
    Subscribers rc(31, 50100);
    Subscribers av(31, 50200);
    std::vector<std::string> sids;
    std::thread([&] {
      if (!EnterPeer()) return;
      // One address holds at most 8 subscriptions on a service: the 31
      // come from the four source addresses.
      Connection from[] = {Connection(kSources[0]), Connection(kSources[1]),
                           Connection(kSources[2]), Connection(kSources[3])};
      for (int i = 0; i < 31; ++i) {
        sids.push_back(Subscribe(from[i % 4], g_rc_events, 50100 + i));
        sids.push_back(Subscribe(from[i % 4], g_av_events, 50200 + i));
      }
      Connection connection;
      // Each subscriber's initial event first.
      WaitFor([&] {
        for (auto& bodies : rc.Bodies()) {
          if (bodies.empty()) return false;
        }
        return true;
      });
      for (int i = 1; i <= 1000; ++i) (void)connection.Exchange(Volume(i % 100 + 1));
    }).join();
    // The last change arrives within the moderation time.
    const std::string last = "val=\"" + std::to_string(1000 % 100 + 1) + "\"";
    WaitFor(
        [&] {
          for (auto& bodies : rc.Bodies()) {
            if (bodies.empty() || bodies.back().find(last) == std::string::npos) return false;
          }
          return true;
        },
        5000);
    auto all = rc.Bodies();
    size_t fewest = SIZE_MAX, most = 0;
    int out_of_order = 0, differing = 0, missing_last = 0;
    for (auto& bodies : all) {
      fewest = std::min(fewest, bodies.size());
      most = std::max(most, bodies.size());
      for (size_t k = 0; k < bodies.size(); ++k) {
        if (std::atol(bodies[k].c_str()) != static_cast<long>(k)) ++out_of_order;
      }
      if (bodies != all[0]) ++differing;
      if (bodies.empty() || bodies.back().find(last) == std::string::npos) {
        if (missing_last++ == 0 && getenv("QUORBEL_BENCH_DEBUG") != nullptr) {
          for (auto& b : bodies) std::fprintf(stderr, "[%s]\n", b.c_str());
        }
      }
    }
    state.counters["events_each"] = static_cast<double>(most);
    state.counters["fewest"] = static_cast<double>(fewest);
    state.counters["out_of_order"] = out_of_order;
    state.counters["differing"] = differing;
    Note("Eventing, 31 x 2 subscribers, 1,000 volume changes",
         std::to_string(most) + " moderated events each (fewest " + std::to_string(fewest) +
             "), out of order " + std::to_string(out_of_order) + ", subscribers differing " +
             std::to_string(differing) + ", last value missing " + std::to_string(missing_last),
         "every subscriber gets every moderated LastChange, in order",
         most > 0 && fewest == most && out_of_order == 0 && differing == 0 && missing_last == 0);
    std::thread([&] {
      if (!EnterPeer()) return;
      Connection from[] = {Connection(kSources[0]), Connection(kSources[1]),
                           Connection(kSources[2]), Connection(kSources[3])};
      for (size_t i = 0; i < sids.size(); ++i) {
        const std::string& path = i % 2 == 0 ? g_rc_events : g_av_events;
        (void)from[(i / 2) % 4].Exchange("UNSUBSCRIBE " + path +
                                         " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
                                         "\r\nSID: " + sids[i] + "\r\nContent-Length: 0\r\n\r\n");
      }
    }).join();
  }
}
BENCHMARK(BM_WholeEventing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cast and Play to the PLAYING event: the time from the Play answer to a
// subscriber's LastChange saying PLAYING (the event's moderation included).
void BM_WholePlayToPlayingEvent(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  for (auto _ : state) {
    Subscribers av(1, 50300);
    std::vector<double> samples;
    int missed = 0;
    std::thread([&] {
      if (!EnterPeer()) return;
      Connection control;
      std::string sid = Subscribe(control, g_av_events, 50300);
      WaitFor([&] { return !av.Bodies()[0].empty(); });
      const std::string cast =
          Soap("AVTransport", "SetAVTransportURI",
               "<CurrentURI>" + bed->media_url + "/a.mp3</CurrentURI><CurrentURIMetaData/>");
      const std::string play = Soap("AVTransport", "Play", "<Speed>1</Speed>");
      const std::string stop = Soap("AVTransport", "Stop");
      auto said = [&](size_t from, const char* state_name) {
        auto bodies = av.Bodies()[0];
        for (size_t k = from; k < bodies.size(); ++k) {
          if (bodies[k].find(std::string("TransportState val=\"") + state_name) !=
              std::string::npos) {
            return true;
          }
        }
        return false;
      };
      for (int i = 0; i < 20; ++i) {
        size_t before = av.Bodies()[0].size();
        (void)control.Exchange(cast);
        (void)control.Exchange(play);
        auto answered = Clock::now();
        bool heard = false;
        auto until = answered + std::chrono::seconds(5);
        while (!(heard = said(before, "PLAYING")) && Clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (heard) {
          samples.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - answered).count());
        } else {
          ++missed;
        }
        size_t stopped_from = av.Bodies()[0].size();
        (void)control.Exchange(stop);
        WaitFor([&] { return said(stopped_from, "STOPPED"); }, 5000);
      }
      (void)control.Exchange("UNSUBSCRIBE " + g_av_events +
                             " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
                             "\r\nSID: " + sid + "\r\nContent-Length: 0\r\n\r\n");
    }).join();
    double p50 = Percentile(samples, 0.5), p95 = Percentile(samples, 0.95);
    double most = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    state.counters["p50_ms"] = p50;
    state.counters["p95_ms"] = p95;
    state.counters["missed"] = missed;
    Note("Play answer to PLAYING event (20 casts)",
         "p50 " + Fixed(p50, 1) + " ms, p95 " + Fixed(p95, 1) + " ms, max " + Fixed(most, 1) +
             " ms, missed " + std::to_string(missed));
  }
}
BENCHMARK(BM_WholePlayToPlayingEvent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The soak: mixed actions, subscription cycles and play/stop cycles, with
// the program's footprint idle, at its peak and at the end.
void BM_WholeSoak(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  for (auto _ : state) {
    Footprint idle = quorbel_bench::SettledFootprint(bed->pid());
    Footprint peak = idle;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        Footprint now = FootprintOf(bed->pid());
        peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
        peak.threads = std::max(peak.threads, now.threads);
        peak.fds = std::max(peak.fds, now.fds);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    Footprint after_1000;
    long failures = 0;
    int played = 0;
    std::thread([&] {
      if (!EnterPeer()) return;
      const std::string mixed[] = {
          Soap("AVTransport", "GetTransportInfo"),
          Soap("AVTransport", "GetPositionInfo"),
          Soap("AVTransport", "GetMediaInfo"),
          Soap("RenderingControl", "GetVolume", "<Channel>Master</Channel>"),
          Soap("RenderingControl", "GetMute", "<Channel>Master</Channel>"),
          Volume(40),
          Volume(60),
          Soap("RenderingControl", "SetMute",
               "<Channel>Master</Channel><DesiredMute>0</DesiredMute>"),
      };
      Connection connections[4];
      for (int i = 0; i < 10000; ++i) {
        if (connections[i % 4].Exchange(mixed[i % 8]) != 200) ++failures;
        if (i == 999) after_1000 = FootprintOf(bed->pid());
      }
      Connection control;
      for (int i = 0; i < 1000; ++i) {
        int status = 0;
        std::string sid = Subscribe(control, g_av_events, 50999, &status);
        if (status != 200 || sid.empty()) {
          ++failures;
          continue;
        }
        std::string head = " " + g_av_events +
                           " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
                           "\r\nSID: " + sid + "\r\n";
        if (control.Exchange("SUBSCRIBE" + head + "TIMEOUT: Second-300\r\n\r\n") != 200) {
          ++failures;
        }
        if (control.Exchange("UNSUBSCRIBE" + head + "\r\n") != 200) ++failures;
      }
      const std::string cast =
          Soap("AVTransport", "SetAVTransportURI",
               "<CurrentURI>" + bed->media_url + "/a.mp3</CurrentURI><CurrentURIMetaData/>");
      const std::string play = Soap("AVTransport", "Play", "<Speed>1</Speed>");
      const std::string stop = Soap("AVTransport", "Stop");
      const std::string info = Soap("AVTransport", "GetTransportInfo");
      for (int i = 0; i < 50; ++i) {
        if (control.Exchange(cast) != 200 || control.Exchange(play) != 200) ++failures;
        bool playing = WaitFor(
            [&] {
              std::string body;
              control.Exchange(info, &body);
              return body.find(">PLAYING<") != std::string::npos;
            },
            5000);
        if (playing) ++played;
        if (control.Exchange(stop) != 200) ++failures;
      }
    }).join();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sampling = false;
    sampler.join();
    Footprint end = quorbel_bench::SettledFootprint(bed->pid());
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["idle_rss_mb"] = static_cast<double>(idle.rss_kib) / 1024;
    state.counters["end_rss_mb"] = static_cast<double>(end.rss_kib) / 1024;
    Note("Soak: idle before it", Describe(idle));
    Note("Soak: after the first 1,000 actions", Describe(after_1000));
    Note("Soak: peak", Describe(peak));
    long growth = end.rss_kib - after_1000.rss_kib;
    Note("Soak: end (settled, 2 s after)", Describe(end), "threads and fds back to idle",
         end.threads <= idle.threads && end.fds <= idle.fds);
    // What the play/stop cycles leave resident, after every file ended,
    // beside a bare libmpv client through the same cycles: the 20 casts of
    // the benchmark before, then the soak's 50.
    quorbel_bench::BareCycles bare = quorbel_bench::BareLibmpvCycleFootprints(
        bed->dir, bed->media_url + "/a.mp3", {20, 70}, {"/usr/bin/taskset", "-c", "0,1"});
    auto signed_mb = [](long kib) {
      return (kib < 0 ? "" : "+") + Fixed(static_cast<double>(kib) / 1024, 1) + " MB";
    };
    std::string beside = bare.rss_kib.size() == 2
                             ? signed_mb(bare.rss_kib[1] - bare.rss_kib[0]) + ", " +
                                   std::to_string(bare.played) + " of 70 played"
                             : "did not run";
    Note("Soak: RSS at the end from after 1,000",
         signed_mb(growth) + "; bare libmpv through the same 20 + 50 cycles: " + beside,
         "within 8 MB", growth <= 8 * 1024);
    Note("Soak: work",
         "10,000 mixed actions, 1,000 SUBSCRIBE/RENEW/UNSUBSCRIBE, 50 play/stop (" +
             std::to_string(played) + " reached PLAYING), failures " + std::to_string(failures),
         "0 errors and non-200", failures == 0);
  }
}
BENCHMARK(BM_WholeSoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request-body attack: 3 source addresses x 32 connections, each
// sending a SOAP POST head that declares 2 MiB and every byte of the body
// but the last, then waiting. The program's peak resident memory while it
// lasts, and what is left 5 s after the connections close, beside its idle
// figure just before.
// A connection to the program from the source address, made non-blocking
// once connected, for the attacks that write as fast as the server reads;
// -1 when it cannot be made.
int ConnectNonBlocking(const char* source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

void BM_WholeBodyAttack(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  constexpr int kAttackSources = 3;
  constexpr int kPerSource = 32;
  constexpr size_t kDeclared = 2097152;
  // The server's budget for request bodies held at once.
  constexpr long kBudgetKib = 16 * 1024;
  for (auto _ : state) {
    Footprint idle = quorbel_bench::SettledFootprint(bed->pid());
    std::atomic<long> peak{idle.rss_kib};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        long now = FootprintOf(bed->pid()).rss_kib;
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int whole = 0, closed = 0, unconnected = 0;
    std::thread([&] {
      if (!EnterPeer()) return;
      struct Attacker {
        int fd = -1;
        size_t sent = 0;  // of head and body
        bool closed = false;
      };
      const std::string head = "POST " + g_av_control +
                               " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
                               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: "
                               "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"\r\n"
                               "Content-Length: " +
                               std::to_string(kDeclared) + "\r\n\r\n";
      const size_t total = head.size() + kDeclared - 1;
      const std::string filler(65536, 'x');
      std::vector<Attacker> attackers(kAttackSources * kPerSource);
      for (size_t i = 0; i < attackers.size(); ++i) {
        const int fd = ConnectNonBlocking(kSources[i % kAttackSources]);
        if (fd < 0) {
          ++unconnected;
          continue;
        }
        attackers[i].fd = fd;
      }
      // Every attacker sends all it has, unless the server closes it first.
      auto until = Clock::now() + std::chrono::seconds(30);
      for (;;) {
        std::vector<pollfd> ready;
        std::vector<Attacker*> polled;
        for (Attacker& a : attackers) {
          if (a.fd < 0 || a.closed) continue;
          short events = POLLIN | POLLRDHUP;
          if (a.sent < total) events |= POLLOUT;
          ready.push_back({a.fd, events, 0});
          polled.push_back(&a);
        }
        bool sending = false;
        for (Attacker* a : polled) sending = sending || a->sent < total;
        if (!sending || Clock::now() >= until) break;
        if (poll(ready.data(), ready.size(), 100) <= 0) continue;
        for (size_t k = 0; k < ready.size(); ++k) {
          Attacker& a = *polled[k];
          if (ready[k].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
            a.closed = true;
            continue;
          }
          if (!(ready[k].revents & POLLOUT)) continue;
          const char* data = a.sent < head.size() ? head.data() + a.sent : filler.data();
          size_t left =
              a.sent < head.size() ? head.size() - a.sent : std::min(filler.size(), total - a.sent);
          ssize_t n = send(a.fd, data, left, MSG_NOSIGNAL);
          if (n > 0) {
            a.sent += static_cast<size_t>(n);
          } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            a.closed = true;
          }
        }
      }
      // Then they wait, holding what the server kept.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      for (Attacker& a : attackers) {
        if (a.fd < 0) continue;
        char byte;
        if (!a.closed && recv(a.fd, &byte, 1, MSG_DONTWAIT) == 0) a.closed = true;
        if (a.closed) {
          ++closed;
        } else if (a.sent == total) {
          ++whole;
        }
        close(a.fd);
      }
    }).join();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    sampling = false;
    sampler.join();
    Footprint after = FootprintOf(bed->pid());
    state.counters["idle_rss_mb"] = static_cast<double>(idle.rss_kib) / 1024;
    state.counters["peak_rss_mb"] = static_cast<double>(peak.load()) / 1024;
    state.counters["after_rss_mb"] = static_cast<double>(after.rss_kib) / 1024;
    auto mb = [](long kib) { return Fixed(static_cast<double>(kib) / 1024, 1) + " MB"; };
    Note("Body attack: peak RSS (96 x 2 MiB bodies)",
         mb(peak) + ", idle " + mb(idle.rss_kib) + "; " + std::to_string(whole) +
             " sent all but the last byte and were kept, " + std::to_string(closed) +
             " closed by the program, " + std::to_string(unconnected) + " not connected",
         "<= idle + 16 MiB budget + 16 MB", peak <= idle.rss_kib + kBudgetKib + 16 * 1024);
    Note("Body attack: RSS 5 s after the close",
         mb(after.rss_kib) + ", " + mb(after.rss_kib - idle.rss_kib) + " from idle, " +
             std::to_string(after.threads) + " threads",
         "within 8 MB of idle", after.rss_kib - idle.rss_kib <= 8 * 1024);
  }
}
BENCHMARK(BM_WholeBodyAttack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The request-body tree attack: valid GetVolume requests whose bodies hold,
// beside their arguments, elements of 250 empty attributes each, which
// parse into a tree about twelve times the body. Eight bodies of 2 MiB
// (together the server's body budget) and then 91 of 128 KiB (what every
// body is granted), from four source addresses, each sent but for its last
// byte; then the last bytes of all 99 at once, so that every body is
// handled at the same moment. The program's peak resident memory while
// they are answered and 30 s after, beside its idle figure just before.
void BM_WholeBodyTreeAttack(benchmark::State& state) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  constexpr size_t kLarge = 2097152;
  constexpr size_t kSmall = 131072;
  constexpr int kLargeCount = 8;
  constexpr int kConnections = 99;
  for (auto _ : state) {
    Footprint idle = quorbel_bench::SettledFootprint(bed->pid());
    std::atomic<long> peak{idle.rss_kib};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling) {
        long now = FootprintOf(bed->pid()).rss_kib;
        if (now > peak) peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int ok = 0, refused = 0, other = 0, unanswered = 0, unconnected = 0;
    std::thread([&] {
      if (!EnterPeer()) return;
      const std::string type = "urn:schemas-upnp-org:service:RenderingControl:1";
      std::string element = "<e";
      for (int i = 0; i < 250; ++i) element += " a" + std::to_string(i) + "=\"\"";
      element += "/>";
      // A request whose body is exactly `size` bytes, padded with blanks.
      auto request = [&](size_t size) {
        const std::string open =
            "<?xml version=\"1.0\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:GetVolume "
            "xmlns:u=\"" +
            type + "\"><InstanceID>0</InstanceID><Channel>Master</Channel>";
        const std::string close = "</u:GetVolume></s:Body></s:Envelope>";
        std::string body = open;
        while (body.size() + element.size() + close.size() <= size) body += element;
        body += std::string(size - body.size() - close.size(), ' ') + close;
        return "POST " + g_rc_control + " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kPort) +
               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + type +
               "#GetVolume\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      };
      const std::string large = request(kLarge);
      const std::string small = request(kSmall);
      struct Attacker {
        int fd = -1;
        const std::string* bytes = nullptr;
        size_t sent = 0;
        std::string answer;
        bool done = false;
      };
      std::vector<Attacker> attackers(kConnections);
      // Sends every attacker of [from, to) all but its last byte.
      auto send_all_but_last = [&](int from, int to) {
        auto until = Clock::now() + std::chrono::seconds(30);
        for (;;) {
          std::vector<pollfd> ready;
          std::vector<Attacker*> polled;
          for (int i = from; i < to; ++i) {
            Attacker& a = attackers[static_cast<size_t>(i)];
            if (a.fd < 0 || a.done || a.sent + 1 >= a.bytes->size()) continue;
            ready.push_back({a.fd, POLLOUT, 0});
            polled.push_back(&a);
          }
          if (ready.empty() || Clock::now() >= until) return;
          if (poll(ready.data(), ready.size(), 100) <= 0) continue;
          for (size_t k = 0; k < ready.size(); ++k) {
            Attacker& a = *polled[k];
            if (ready[k].revents & (POLLHUP | POLLERR)) {
              a.done = true;
              continue;
            }
            if (!(ready[k].revents & POLLOUT)) continue;
            ssize_t n = send(a.fd, a.bytes->data() + a.sent,
                             std::min<size_t>(65536, a.bytes->size() - 1 - a.sent), MSG_NOSIGNAL);
            if (n > 0) {
              a.sent += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
              a.done = true;
            }
          }
        }
      };
      auto connect_range = [&](int from, int to, const std::string& bytes) {
        for (int i = from; i < to; ++i) {
          Attacker& a = attackers[static_cast<size_t>(i)];
          a.bytes = &bytes;
          const int fd = ConnectNonBlocking(kSources[i % 4]);
          if (fd < 0) {
            ++unconnected;
            continue;
          }
          a.fd = fd;
        }
      };
      // The large bodies first, so that they hold the budget, then the
      // small ones, which are granted whatever it holds.
      connect_range(0, kLargeCount, large);
      send_all_but_last(0, kLargeCount);
      connect_range(kLargeCount, kConnections, small);
      send_all_but_last(kLargeCount, kConnections);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (Attacker& a : attackers) {
        if (a.fd < 0 || a.done) continue;
        if (send(a.fd, a.bytes->data() + a.sent, 1, MSG_NOSIGNAL) == 1) ++a.sent;
      }
      // Every answer, or the close, within 30 s.
      auto until = Clock::now() + std::chrono::seconds(30);
      for (;;) {
        std::vector<pollfd> ready;
        std::vector<Attacker*> polled;
        for (Attacker& a : attackers) {
          if (a.fd < 0 || a.done) continue;
          ready.push_back({a.fd, POLLIN, 0});
          polled.push_back(&a);
        }
        if (ready.empty() || Clock::now() >= until) break;
        if (poll(ready.data(), ready.size(), 100) <= 0) continue;
        for (size_t k = 0; k < ready.size(); ++k) {
          if (!(ready[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          Attacker& a = *polled[k];
          char buffer[4096];
          ssize_t got = recv(a.fd, buffer, sizeof buffer, 0);
          if (got <= 0) {
            a.done = true;
            continue;
          }
          a.answer.append(buffer, static_cast<size_t>(got));
          // The head is enough: its status is what is counted.
          if (a.answer.find("\r\n\r\n") != std::string::npos) a.done = true;
        }
      }
      for (Attacker& a : attackers) {
        if (a.fd < 0) continue;
        if (a.answer.size() > 12) {
          int status = std::atoi(a.answer.c_str() + 9);
          if (status == 200) {
            ++ok;
          } else if (status == 500) {
            ++refused;
          } else {
            ++other;
          }
        } else {
          ++unanswered;
        }
        close(a.fd);
      }
    }).join();
    sampling = false;
    sampler.join();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    Footprint after = FootprintOf(bed->pid());
    state.counters["idle_rss_mb"] = static_cast<double>(idle.rss_kib) / 1024;
    state.counters["peak_rss_mb"] = static_cast<double>(peak.load()) / 1024;
    state.counters["after_rss_mb"] = static_cast<double>(after.rss_kib) / 1024;
    auto mb = [](long kib) { return Fixed(static_cast<double>(kib) / 1024, 1) + " MB"; };
    Note("Body tree attack: peak RSS (8 x 2 MiB + 91 x 128 KiB)",
         mb(peak) + ", idle " + mb(idle.rss_kib) + "; answered 200 " + std::to_string(ok) +
             ", 500 " + std::to_string(refused) + ", other " + std::to_string(other) +
             ", closed unanswered " + std::to_string(unanswered) + ", not connected " +
             std::to_string(unconnected),
         "<= idle + 64 MB", peak <= idle.rss_kib + 64 * 1024);
    Note("Body tree attack: RSS 30 s after",
         mb(after.rss_kib) + ", " + mb(after.rss_kib - idle.rss_kib) + " from idle, " +
             std::to_string(after.threads) + " threads",
         "within 16 MB of idle", after.rss_kib - idle.rss_kib <= 16 * 1024);
  }
}
BENCHMARK(BM_WholeBodyTreeAttack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Casts of one short clip, one after another, with the program's footprint
// at the start and after every 100 casts, beside a bare libmpv client
// through the same load/stop cycles. It takes minutes, so it runs only when
// QUORBEL_BENCH_CASTS gives the number of casts; QUORBEL_BENCH_CAST_CLIP
// says "video" (3 s of H.264 with AAC) or "audio" (3 s of MP3, the default),
// QUORBEL_BENCH_CAST_STEP how many casts between readings (100), and
// QUORBEL_BENCH_CAST_STOP=0 leaves out the Stop after each cast, so that
// each cast replaces the clip playing (a Stop still comes at each reading).
void BM_WholeCasts(benchmark::State& state, int casts, bool video, int step, bool stop_each) {
  Bed* bed = TheBed();
  if (bed == nullptr) {
    state.SkipWithError("needs scripts/in-test-netns with its peer namespace");
    return;
  }
  const std::string clip = video ? "clip.mp4" : "clip.mp3";
  const std::string make =
      video
          ? "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=3:size=640x360:rate=25"
            " -f lavfi -i sine=duration=3 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
                bed->dir + "/" + clip
          : "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 " + bed->dir + "/" +
                clip;
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  const std::string url = bed->media_url + "/" + clip;
  std::vector<int> marks;
  for (int mark = 0; mark < casts; mark += step) marks.push_back(mark);
  marks.push_back(casts);
  for (auto _ : state) {
    std::vector<Footprint> series;
    int played = 0;
    long failures = 0;
    std::thread([&] {
      if (!EnterPeer()) return;
      Connection control;
      const std::string cast = Soap("AVTransport", "SetAVTransportURI",
                                    "<CurrentURI>" + url + "</CurrentURI><CurrentURIMetaData/>");
      const std::string play = Soap("AVTransport", "Play", "<Speed>1</Speed>");
      const std::string stop = Soap("AVTransport", "Stop");
      const std::string info = Soap("AVTransport", "GetTransportInfo");
      auto reaches = [&](const char* state_name) {
        return WaitFor(
            [&] {
              std::string body;
              control.Exchange(info, &body);
              return body.find(std::string(">") + state_name + "<") != std::string::npos;
            },
            5000);
      };
      int done = 0;
      for (int mark : marks) {
        for (; done < mark; ++done) {
          if (control.Exchange(cast) != 200 || control.Exchange(play) != 200) ++failures;
          if (reaches("PLAYING")) ++played;
          if (stop_each && (control.Exchange(stop) != 200 || !reaches("STOPPED"))) ++failures;
        }
        if (!stop_each && done > 0 && (control.Exchange(stop) != 200 || !reaches("STOPPED"))) {
          ++failures;
        }
        // As long as the bare client idles before it reads its own.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        series.push_back(quorbel_bench::SettledFootprint(bed->pid()));
      }
    }).join();
    quorbel_bench::BareCycles bare = quorbel_bench::BareLibmpvCycleFootprints(
        bed->dir, url, marks, {"/usr/bin/taskset", "-c", "0,1"},
        10000 + casts * 1000 + static_cast<int>(marks.size()) * 3000, stop_each);
    std::string kind = std::string(video ? "video" : "audio") + (stop_each ? "" : ", no Stop");
    for (size_t i = 0; i < series.size(); ++i) {
      std::string beside = i < bare.rss_kib.size()
                               ? Fixed(static_cast<double>(bare.rss_kib[i]) / 1024, 1) + " MB"
                               : "did not run";
      Note("Casts (" + kind + "): after " + std::to_string(marks[i]),
           Fixed(static_cast<double>(series[i].rss_kib) / 1024, 1) + " MB, " +
               std::to_string(series[i].threads) + " threads, " + std::to_string(series[i].fds) +
               " fds; bare libmpv " + beside);
    }
    Note("Casts (" + kind + "): work", std::to_string(casts) + " casts, " + std::to_string(played) +
                                           " reached PLAYING, " + "failures " +
                                           std::to_string(failures) + "; bare libmpv " +
                                           std::to_string(bare.played) + " played");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], quorbel_bench::kBareLibmpvArgument) == 0) {
    return quorbel_bench::RunBareLibmpvClient();
  }
  const bool replaces =
      argc > 2 && std::strcmp(argv[1], quorbel_bench::kBareLibmpvReplacesArgument) == 0;
  if (argc > 2 &&
      (replaces || std::strcmp(argv[1], quorbel_bench::kBareLibmpvCyclesArgument) == 0)) {
    std::vector<int> marks;
    for (int i = 3; i < argc; ++i) marks.push_back(std::atoi(argv[i]));
    return quorbel_bench::RunBareLibmpvCycles(argv[2], marks, !replaces);
  }
  signal(SIGPIPE, SIG_IGN);
  if (const char* casts = getenv("QUORBEL_BENCH_CASTS")) {
    const char* clip = getenv("QUORBEL_BENCH_CAST_CLIP");
    const bool video = clip != nullptr && std::strcmp(clip, "video") == 0;
    const char* step = getenv("QUORBEL_BENCH_CAST_STEP");
    const char* stop = getenv("QUORBEL_BENCH_CAST_STOP");
    benchmark::RegisterBenchmark("BM_WholeCasts", BM_WholeCasts, std::atoi(casts), video,
                                 step != nullptr && std::atoi(step) > 0 ? std::atoi(step) : 100,
                                 stop == nullptr || std::strcmp(stop, "0") != 0)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_summary.empty()) {
    size_t width = 0;
    for (auto& row : g_summary) width = std::max(width, row.first.size());
    std::printf("\nWhole receiver on %u cores (program pinned to 0-1, driver to 2-3):\n",
                std::thread::hardware_concurrency());
    for (auto& row : g_summary) {
      std::printf("  %-*s  %s\n", static_cast<int>(width), row.first.c_str(), row.second.c_str());
    }
  }
  if (g_bed_made) delete TheBed();
  return 0;
}
