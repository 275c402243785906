// The running quorbel program on a hostile LAN: slow connections, an
// M-SEARCH flood, off-link sources, callbacks to a third host, bodies
// made to hurt the parser and URIs that would open local files. Each case
// is bounded in count and time and ends with the program still serving.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "receiver/tests/support/ReceiverProcess.h"
#include "receiver/tests/support/WholeNotifySink.h"
#include "receiver/tests/support/WholeReceiver.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/eventing/FRW_EventingConfig.h"
#include "upnp/http/FRW_HttpAdmission.h"
#include "upnp/http/FRW_HttpListenTask.h"
#include "upnp/ssdp/FRW_SsdpConstants.h"
#include "upnp/tests/support/ProcessCounts.h"

namespace quorbel_test {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const std::string kAvTransport = "urn:schemas-upnp-org:service:AVTransport:1";

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string SoapBody(const std::string& action, const std::string& inner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
         action + " xmlns:u=\"" + kAvTransport + "\"><InstanceID>0</InstanceID>" + inner +
         "</u:" + action + "></s:Body></s:Envelope>";
}

// How an event carries the RenderingControl's volume.
std::string VolumeMark(int volume) {
  return "Volume Channel=\"Master\" val=\"" + std::to_string(volume) + "\"";
}

// Whether an event the sink answered carried the volume.
bool SinkHasVolume(NotifySink& sink, int volume) {
  const std::string mark = VolumeMark(volume);
  for (const std::string& got : sink.Bodies()) {
    if (got.find(mark) != std::string::npos) return true;
  }
  return false;
}

class WholeSsdpHostile : public testing::Test {
 protected:
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    receiver_ = std::make_unique<WholeReceiver>(scratch_.path());
    base_ = receiver_->WaitReady();
    ASSERT_FALSE(base_.empty()) << receiver_->log();
    std::string description = RunCommand(PeerShell("curl -s -m 5 " + base_ + "/"));
    size_t at = description.find("service:AVTransport:1<");
    ASSERT_NE(std::string::npos, at) << description;
    control_ = ElementText(description.substr(at), "controlURL");
    events_ = ElementText(description.substr(at), "eventSubURL");
    ASSERT_FALSE(control_.empty());
    at = description.find("service:RenderingControl:1<");
    ASSERT_NE(std::string::npos, at) << description;
    rendering_control_ = ElementText(description.substr(at), "controlURL");
    rendering_events_ = ElementText(description.substr(at), "eventSubURL");
    idle_threads_ = receiver_->Threads();
    ASSERT_GT(idle_threads_, 0);
  }

  void TearDown() override {
    if (receiver_) {
      EXPECT_EQ(0, receiver_->Stop()) << receiver_->log();
    }
    for (const std::string& command : undo_) Shell(command);
  }

  // A SOAP POST from the peer namespace (curl options first); the status,
  // 0 when nothing came back within limit_s seconds. The answer's body
  // goes to last_body_.
  int Post(const std::string& body_file, const std::string& action, const std::string& options = "",
           const std::string& limit_s = "5", const std::string& type = kAvTransport) {
    std::string answer = scratch_.path() + "/answer.xml";
    std::remove(answer.c_str());
    std::string code = RunCommand(PeerShell(
        "curl -s -o " + answer + " -m " + limit_s + " -w '%{http_code}' " + options +
        " -X POST -H 'Content-Type: text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" + type + "#" +
        action + "\"' --data-binary @" + body_file + " " + base_ + control_));
    last_body_ = ReadWholeFile(answer);
    return std::atoi(code.c_str());
  }

  // The request sent from a fifth address, 10.77.0.2, on a new connection:
  // the answer's status (0 for none within limit_ms of silence) and how
  // long it took, connecting included. With kept, the connection stays
  // open and its descriptor goes there (-1 when there was none).
  int ExchangeFromFifth(const std::string& request, std::chrono::milliseconds& took,
                        int limit_ms = 5000, int* kept = nullptr);

  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = scratch_.path() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Whether GetTransportInfo is still answered with 200.
  bool StillServing() {
    return Post(WriteFile("get.xml", SoapBody("GetTransportInfo", "")), "GetTransportInfo") == 200;
  }

  // The SUBSCRIBE (or, with a SID, RENEW) of the RenderingControl events
  // from the peer with the given curl header options: its status, and the
  // SID it answered.
  struct Subscribed {
    int status = 0;
    std::string sid;
  };
  Subscribed SubscribeRendering(const std::string& headers) {
    std::string text =
        RunCommand(PeerShell("curl -s -D - -o /dev/null -m 5 -X SUBSCRIBE " + headers +
                             " -H 'TIMEOUT: Second-300' " + base_ + rendering_events_));
    Subscribed got;
    got.status = text.compare(0, 5, "HTTP/") == 0 ? std::atoi(text.c_str() + 9) : 0;
    size_t at = text.find("\nSID:");
    if (at == std::string::npos) at = text.find("\nsid:");
    if (at != std::string::npos) {
      size_t end = text.find('\r', at);
      got.sid = text.substr(at + 5, end == std::string::npos ? end : end - at - 5);
      got.sid.erase(0, got.sid.find_first_not_of(' '));
    }
    return got;
  }
  // The curl options of a new subscription called back at the peer's port.
  static std::string NewSubscription(int port) {
    return "-H 'CALLBACK: <http://10.77.0.2:" + std::to_string(port) + "/>' -H 'NT: upnp:event'";
  }

  // A command line for the peer's shell: the SetVolume of the
  // RenderingControl by curl, which prints the HTTP status on a line.
  std::string SetVolumeCommand(int volume) {
    const std::string rendering = "urn:schemas-upnp-org:service:RenderingControl:1";
    std::string body = SoapBody("SetVolume", "<Channel>Master</Channel><DesiredVolume>" +
                                                 std::to_string(volume) + "</DesiredVolume>");
    body.replace(body.find(kAvTransport), kAvTransport.size(), rendering);
    const std::string file = WriteFile("volume" + std::to_string(volume) + ".xml", body);
    return "curl -s -o /dev/null -m 5 -w '%{http_code}\\n' -X POST -H 'Content-Type: text/xml' "
           "-H 'SOAPACTION: \"" +
           rendering + "#SetVolume\"' --data-binary @" + file + " " + base_ + rendering_control_;
  }
  // The HTTP status of a SetVolume from the peer.
  int SetVolumeFromPeer(int volume) {
    return std::atoi(RunCommand(PeerShell(SetVolumeCommand(volume))).c_str());
  }

  // Whether the volume reaches the sink. Its delivery waits on no other
  // subscriber: only one held behind an unanswered NOTIFY would take as
  // long as that NOTIFY's deadline, and the wait ends well before it.
  static bool SinkGetsVolume(NotifySink& sink, int volume) {
    return WaitUntil([&] { return SinkHasVolume(sink, volume); },
                     std::chrono::milliseconds(FRW_EventingConfig().deliveryDeadlineMs / 2));
  }

  // Whether the program's log after its first `seen` bytes shows playing.
  bool PlayedSince(size_t seen) {
    return receiver_->log().find("DMR state -> PLAYING", seen) != std::string::npos;
  }
  // Whether the load begun after the first `seen` bytes of the log ended
  // stopped within 10 s without playing.
  testing::AssertionResult EndsWithoutPlaying(size_t seen) {
    bool stopped = WaitUntil(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return receiver_->log().find("DMR state -> STOPPED", seen) != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!stopped) return testing::AssertionFailure() << "never stopped:\n" << LogSince(seen);
    if (PlayedSince(seen)) return testing::AssertionFailure() << "played:\n" << LogSince(seen);
    return testing::AssertionSuccess();
  }
  std::string LogSince(size_t seen) {
    std::string log = receiver_->log();
    return seen < log.size() ? log.substr(seen) : std::string();
  }

  // Gives the peer the attackers' addresses, taken away when the test ends.
  bool AddPeerAddresses(const std::vector<std::string>& v4, const std::vector<std::string>& v6) {
    for (const std::string& address : v4) {
      if (!Shell(PeerShell("ip addr add " + address + "/24 dev qv1"))) return false;
      undo_.push_back(PeerShell("ip addr del " + address + "/24 dev qv1"));
    }
    for (const std::string& address : v6) {
      if (!Shell(PeerShell("ip -6 addr add " + address + "/64 dev qv1 nodad"))) return false;
      undo_.push_back(PeerShell("ip -6 addr del " + address + "/64 dev qv1"));
    }
    return true;
  }

  ScratchDir scratch_;
  std::unique_ptr<WholeReceiver> receiver_;
  std::string base_;
  std::string control_;
  std::string events_;
  std::string rendering_control_;
  std::string rendering_events_;
  int idle_threads_ = 0;
  std::string last_body_;
  std::vector<std::string> undo_;
};

// The connection-slot attacks run as a suite of their own: together with
// the rest they take most of a suite's time limit on a slow machine.
using WholeSsdpHostileSlots = WholeSsdpHostile;

TEST_F(WholeSsdpHostileSlots, slow_connections_from_one_host_leave_others_served) {
  ASSERT_TRUE(Shell(PeerShell("ip addr add 10.77.0.3/24 dev qv1")));
  undo_.push_back(PeerShell("ip addr del 10.77.0.3/24 dev qv1"));
  std::vector<int> slow;
  OnPeerThread([&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kWholePort);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    for (int i = 0; i < 200; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) break;
      (void)connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      slow.push_back(fd);
    }
  });
  ASSERT_EQ(200u, slow.size());
  std::string body = WriteFile("get.xml", SoapBody("GetTransportInfo", ""));
  int most_threads = 0;
  const char* trickle = "POST ";
  for (int second = 0; second < 3; ++second) {
    for (int fd : slow) (void)send(fd, trickle + second, 1, MSG_NOSIGNAL);
    // The other host's action is answered meanwhile: admitted at worst once
    // a held connection has waited out its limit, then a second to answer.
    const int limit_s = (FRW_HttpListenConfig().closeWaitingAfterMs + 1999) / 1000;
    EXPECT_EQ(200, Post(body, "GetTransportInfo", "--interface 10.77.0.3", std::to_string(limit_s)))
        << second;
    most_threads = std::max(most_threads, receiver_->Threads());
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // One host holds at most its 32 connection tasks.
  EXPECT_LE(most_threads, idle_threads_ + 32 + 1);
  for (int fd : slow) close(fd);
  EXPECT_TRUE(StillServing());
}

// The program's HTTP server runs 100 tasks, its accept task among them.
constexpr int kConnectionSlots = 99;

// Connections to the program held from the peer namespace, 32 from each
// source address unless told otherwise: silent, idle after one request
// answered, trickling their first request a byte a second, or sending
// their requests at once through a small receive buffer and never reading
// (slow readers). One thread tends them all (reads what comes unless the
// kind never reads, notes each close, trickles), so the attack itself
// costs little of the machine.
class SlotAttack {
 public:
  enum Kind { kSilent, kIdle, kTrickle, kSlowReader };

  // counts: the connections from each source, in order; 32 each when empty.
  SlotAttack(Kind kind, const std::vector<std::string>& sources, const std::string& target,
             const std::string& request, const std::vector<int>& counts = {})
      : m_kind(kind), m_request(request) {
    OnPeerThread([&] {
      for (size_t s = 0; s < sources.size(); ++s) {
        const int count = s < counts.size() ? counts[s] : FRW_HTTP_MAX_CONNECTIONS_PER_PEER;
        for (int i = 0; i < count; ++i) {
          int fd = Connect(sources[s], target, m_kind == kSlowReader ? kSmallReceiveBuffer : 0);
          ASSERT_GE(fd, 0) << sources[s] << ": " << std::strerror(errno);
          m_open.push_back({fd, false});
          const size_t first = m_kind == kIdle || m_kind == kSlowReader ? m_request.size()
                               : m_kind == kTrickle                     ? 1
                                                                        : 0;
          ASSERT_EQ(static_cast<ssize_t>(first), send(fd, m_request.data(), first, MSG_NOSIGNAL));
        }
      }
    });
    m_size = static_cast<int>(m_open.size());
    m_thread = std::thread([this] { Tend(); });
  }
  ~SlotAttack() { Stop(); }

  // Closes every connection.
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }

  int size() const { return m_size; }
  int answered() const { return m_answered.load(); }
  int closed() const { return m_closed.load(); }

  // Once every connection beyond the program's slots has taken the place of
  // one held longer: then the attack holds every slot, each with a wait
  // that began more than a moment ago. Its idle connections have all had
  // their answer by then, and its slow readers the start of theirs.
  bool HoldsEverySlot() const {
    const bool answers = m_kind == kIdle || m_kind == kSlowReader;
    return closed() >= size() - kConnectionSlots && (!answers || answered() == size());
  }

  // A TCP connection from the source address to the target's port of the
  // program, with the receive buffer shrunk to receiveBuffer bytes first
  // when above 0; -1 on failure. On the peer namespace's thread.
  static int Connect(const std::string& source, const std::string& target, int receiveBuffer = 0) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* from = nullptr;
    addrinfo* to = nullptr;
    int fd = -1;
    if (getaddrinfo(source.c_str(), "0", &hints, &from) == 0 &&
        getaddrinfo(target.c_str(), std::to_string(kWholePort).c_str(), &hints, &to) == 0) {
      fd = socket(to->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd >= 0 && receiveBuffer > 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
      }
      if (fd >= 0 && (bind(fd, from->ai_addr, from->ai_addrlen) != 0 ||
                      connect(fd, to->ai_addr, to->ai_addrlen) != 0)) {
        close(fd);
        fd = -1;
      }
    }
    if (from != nullptr) freeaddrinfo(from);
    if (to != nullptr) freeaddrinfo(to);
    return fd;
  }

 private:
  // What a slow reader asks for; the system makes it a few KiB.
  static constexpr int kSmallReceiveBuffer = 2048;

  struct Open {
    int fd;
    bool answered;
  };

  void Tend() {
    size_t trickled = m_kind == kTrickle ? 1 : 0;
    auto next_byte = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!m_stop) {
      std::vector<pollfd> ready;
      // A slow reader hears only of its connection's end.
      const short events = m_kind == kSlowReader ? 0 : POLLIN;
      for (const Open& open : m_open) ready.push_back({open.fd, events, 0});
      if (m_kind == kSlowReader) {
        for (Open& open : m_open) {
          // Its answer has begun once bytes wait unread.
          int queued = 0;
          if (!open.answered && ioctl(open.fd, FIONREAD, &queued) == 0 && queued > 0) {
            open.answered = true;
            ++m_answered;
          }
        }
      }
      if (poll(ready.data(), ready.size(), 50) > 0) {
        for (size_t i = 0; i < ready.size(); ++i) {
          if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          if (m_kind == kSlowReader) {
            close(m_open[i].fd);
            m_open[i].fd = -1;
            ++m_closed;
            continue;
          }
          char buffer[4096];
          ssize_t got = recv(m_open[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
          if (got > 0) {
            if (!m_open[i].answered) ++m_answered;
            m_open[i].answered = true;
          } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(m_open[i].fd);
            m_open[i].fd = -1;
            ++m_closed;
          }
        }
      }
      m_open.erase(std::remove_if(m_open.begin(), m_open.end(),
                                  [&](const Open& open) { return open.fd < 0; }),
                   m_open.end());
      if (trickled > 0 && trickled < m_request.size() &&
          std::chrono::steady_clock::now() >= next_byte) {
        for (const Open& open : m_open) {
          (void)send(open.fd, m_request.data() + trickled, 1, MSG_NOSIGNAL);
        }
        ++trickled;
        next_byte += std::chrono::seconds(1);
      }
    }
    for (const Open& open : m_open) close(open.fd);
  }

  const Kind m_kind;
  const std::string m_request;
  // The tending thread's once it runs; closed connections leave it.
  std::vector<Open> m_open;
  int m_size = 0;  // connections made; set before the thread starts
  std::atomic<int> m_answered{0};
  std::atomic<int> m_closed{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

int WholeSsdpHostile::ExchangeFromFifth(const std::string& request, std::chrono::milliseconds& took,
                                        int limit_ms, int* kept) {
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  int fd = -1;
  OnPeerThread([&] { fd = SlotAttack::Connect("10.77.0.2", "10.77.0.1"); });
  if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                     static_cast<ssize_t>(request.size())) {
    std::string answer;
    size_t head = std::string::npos;
    size_t length = 0;
    char buffer[4096];
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, limit_ms) == 1) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, static_cast<size_t>(got));
      if (head == std::string::npos && (head = answer.find("\r\n\r\n")) != std::string::npos) {
        size_t at = answer.find("Content-Length: ");
        length = at < head ? std::strtoul(answer.c_str() + at + 16, nullptr, 10) : 0;
      }
      if (head != std::string::npos && answer.size() >= head + 4 + length) {
        status = std::atoi(answer.c_str() + 9);
        break;
      }
    }
  }
  took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
  if (kept != nullptr) {
    *kept = fd;
  } else if (fd >= 0) {
    close(fd);
  }
  return status;
}

TEST_F(WholeSsdpHostileSlots, connections_held_from_four_addresses_never_lock_a_fifth_out) {
  const std::vector<std::string> v4 = {"10.77.0.21", "10.77.0.22", "10.77.0.23", "10.77.0.24"};
  const std::vector<std::string> v6 = {"fd77::21", "fd77::22", "fd77::23", "fd77::24"};
  ASSERT_TRUE(AddPeerAddresses(v4, v6));
  const std::string body = SoapBody("GetTransportInfo", "");
  const std::string action =
      "POST " + control_ + " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kWholePort) +
      "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kAvTransport +
      "#GetTransportInfo\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // The fifth address's action on a fresh connection.
  auto probe = [&](int& status, std::chrono::milliseconds& took) {
    status = ExchangeFromFifth(action, took);
  };
  const int idle_fds = receiver_->Descriptors();
  ASSERT_GT(idle_fds, 0);

  struct Case {
    SlotAttack::Kind kind;
    const char* name;
  };
  const Case kinds[] = {{SlotAttack::kSilent, "silent"},
                        {SlotAttack::kIdle, "idle after one request"},
                        {SlotAttack::kTrickle, "trickling"}};
  for (const bool ipv6 : {false, true}) {
    for (const Case& c : kinds) {
      SCOPED_TRACE(std::string(c.name) + (ipv6 ? " over IPv6" : " over IPv4"));
      const std::string host = ipv6 ? "[fd77::1]" : "10.77.0.1";
      const std::string get =
          "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(kWholePort) + "\r\n\r\n";
      SlotAttack attack(c.kind, ipv6 ? v6 : v4, ipv6 ? "fd77::1" : "10.77.0.1", get);
      ASSERT_EQ(4 * FRW_HTTP_MAX_CONNECTIONS_PER_PEER, attack.size());
      // The connections beyond the slots wait their turn: each takes a
      // place once a held one has waited long enough.
      ASSERT_TRUE(WaitUntil([&] { return attack.HoldsEverySlot(); }, std::chrono::seconds(30)))
          << attack.closed() << " closed, " << attack.answered() << " answered";
      // From here on, an action every 0.5 s is answered: admitted at worst
      // once the held wait that began longest ago has passed the limit and
      // its connection is closed for it, then a second to answer.
      const int limit_ms = FRW_HttpListenConfig().closeWaitingAfterMs + 1000;
      const auto first = std::chrono::steady_clock::now();
      for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_until(first + i * std::chrono::milliseconds(500));
        int status = 0;
        std::chrono::milliseconds took{0};
        probe(status, took);
        EXPECT_EQ(200, status) << i;
        EXPECT_LE(took.count(), limit_ms) << i;
      }
      attack.Stop();
      EXPECT_TRUE(WaitUntil([&] {
        return receiver_->Threads() <= idle_threads_ && receiver_->Descriptors() <= idle_fds;
      })) << receiver_->Threads()
          << " threads, " << receiver_->Descriptors() << " descriptors";
    }
  }
  EXPECT_TRUE(StillServing());
}

TEST_F(WholeSsdpHostileSlots, peers_that_never_read_their_answers_never_lock_a_fifth_out) {
  const std::vector<std::string> v4 = {"10.77.0.21", "10.77.0.22", "10.77.0.23", "10.77.0.24"};
  const std::vector<std::string> v6 = {"fd77::21", "fd77::22", "fd77::23", "fd77::24"};
  ASSERT_TRUE(AddPeerAddresses(v4, v6));
  const std::string rendering = "urn:schemas-upnp-org:service:RenderingControl:1";
  std::string body = SoapBody("GetVolume", "<Channel>Master</Channel>");
  body.replace(body.find(kAvTransport), kAvTransport.size(), rendering);
  const std::string get_volume =
      "POST " + rendering_control_ + " HTTP/1.1\r\nHost: 10.77.0.1:" + std::to_string(kWholePort) +
      "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + rendering +
      "#GetVolume\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const int idle_fds = receiver_->Descriptors();
  ASSERT_GT(idle_fds, 0);

  for (const bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "over IPv6" : "over IPv4");
    const std::string host = ipv6 ? "[fd77::1]" : "10.77.0.1";
    const std::string get =
        "GET / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(kWholePort) + "\r\n\r\n";
    std::string requests;
    for (int i = 0; i < 60; ++i) requests += get;
    // Every slot, from four addresses, each writing an answer nobody reads.
    SlotAttack attack(SlotAttack::kSlowReader, ipv6 ? v6 : v4, ipv6 ? "fd77::1" : "10.77.0.1",
                      requests, {32, 32, 32, 3});
    ASSERT_EQ(kConnectionSlots, attack.size());
    ASSERT_TRUE(WaitUntil([&] { return attack.HoldsEverySlot(); }, std::chrono::seconds(30)))
        << attack.closed() << " closed, " << attack.answered() << " answered";
    // A control point's GetVolume every 0.5 s for 10 s, each on a new
    // connection kept open, so that each needs a slot made for it: each
    // is answered within 2.5 s, the answer that stalled first having
    // taken nothing for 2 s.
    std::vector<int> kept;
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_until(first + i * std::chrono::milliseconds(500));
      std::chrono::milliseconds took{0};
      int fd = -1;
      const int status = ExchangeFromFifth(get_volume, took, 3000, &fd);
      if (fd >= 0) kept.push_back(fd);
      EXPECT_EQ(200, status) << i;
      EXPECT_LE(took.count(), 2500) << i;
      // Locked out once is the fault; the rest would only repeat it.
      if (status != 200 || took.count() > 2500) break;
    }
    for (int fd : kept) close(fd);
    attack.Stop();
    EXPECT_TRUE(WaitUntil([&] {
      return receiver_->Threads() <= idle_threads_ && receiver_->Descriptors() <= idle_fds;
    })) << receiver_->Threads()
        << " threads, " << receiver_->Descriptors() << " descriptors";
  }
  EXPECT_TRUE(StillServing());
}

TEST_F(WholeSsdpHostile, an_m_search_flood_is_capped_and_discovery_works_after) {
  long idle_kib = receiver_->ResidentKib();
  // MX 3: each accepted search waits 0, 1 or 2 whole seconds before its
  // answers, and holds its pending place while it waits.
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 3\r\nST: ssdp:all\r\n\r\n";
  int answers = 0;
  int rounds = 0;  // answered searches: each answer set names the root device once
  int most_threads = 0;
  bool found_after = false;
  std::chrono::duration<double> took{0};
  OnPeerThread([&] {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1900);
    inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    auto drain = [&] {
      char buffer[2048];
      ssize_t got;
      while ((got = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT)) > 0) {
        ++answers;
        buffer[got] = '\0';
        if (std::strstr(buffer, "\r\nST: upnp:rootdevice\r\n") != nullptr) ++rounds;
      }
    };
    const auto began = std::chrono::steady_clock::now();
    // 10,000 in two seconds on a quiet machine: 100 every 20 ms.
    for (int i = 0; i < 10000; ++i) {
      (void)sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
      if (i % 100 == 99) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (i % 1000 == 999) most_threads = std::max(most_threads, receiver_->Threads());
    }
    // Let the answers still due arrive (at most 2 s away), then search
    // once more.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    while (std::chrono::steady_clock::now() < until) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    took = std::chrono::steady_clock::now() - began;
    // Asked again until answered, as a control point would: on a busy
    // machine the flood's answers may still hold the pending places.
    for (int attempt = 0; attempt < 10 && !found_after; ++attempt) {
      (void)sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
      pollfd ready{fd, POLLIN, 0};
      char buffer[2048];
      while (!found_after && poll(&ready, 1, 4000) == 1) {
        ssize_t got = recv(fd, buffer, sizeof buffer - 1, 0);
        if (got <= 0) break;
        buffer[got] = '\0';
        found_after = std::strstr(buffer, kWholeUuid) != nullptr;
      }
    }
    close(fd);
  });
  // One search of this sender and target is pending at a time, so the
  // answered ones follow one another: those that waited 1 or 2 s fit at
  // most once per second of the flood, and each of the others, answered at
  // once, came with a chance of one in three. Counted against the time the
  // flood took, however slow the machine; without the cap nearly every one
  // of the 10,000 would be answered.
  const int waited_most = static_cast<int>(took.count()) + 1;
  EXPECT_GT(rounds, 0);
  EXPECT_LE(rounds, 2 * waited_most + 30) << rounds << " answered in " << took.count() << " s";
  EXPECT_LE(answers, rounds * 8) << answers << " answers";
  // An answer thread holds one of the answer places until it has been
  // joined; without the cap every search would start one.
  EXPECT_LE(most_threads, idle_threads_ + FRW_SSDP_MAX_PENDING_ANSWERS);
  // Sanitizers keep freed memory in quarantine: resident memory says
  // nothing there.
  if (!kSanitized) {
    EXPECT_LT(receiver_->ResidentKib(), idle_kib + 16 * 1024);
  }
  EXPECT_TRUE(found_after);
  EXPECT_TRUE(StillServing());
}

// The answer-place share runs as a suite of its own, for the suite time
// limit's sake, as the slot attacks do.
using WholeSsdpHostileSearchShare = WholeSsdpHostile;

// A UDP socket bound to the IPv4 address on a fresh port; -1 on failure.
// On the peer namespace's thread.
int UdpSocketFrom(const char* source) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the datagram went to the program's SSDP port.
bool SendToSsdpPort(int fd, const std::string& datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1900);
  inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
  return sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof to) == static_cast<ssize_t>(datagram.size());
}

std::string SearchWithMx(int mx, const std::string& target) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::to_string(mx) + "\r\nST: " + target + "\r\n\r\n";
}

// Sets every thread of the process to the CPUs of the mask; threads it
// makes later inherit their maker's. Whether each could be set.
bool SetProcessAffinity(int pid, const cpu_set_t& mask) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return false;
  bool all = true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread gone meanwhile needs nothing.
    if (sched_setaffinity(std::atoi(entry->d_name), sizeof mask, &mask) != 0 && errno != ESRCH) {
      all = false;
    }
  }
  closedir(dir);
  return all;
}

// A host that searches from a fresh source port each time is a new
// searcher to the program every time; flooding so, in one burst or at a
// steady pace, with answers delayed or at once, it must still leave the
// answer places, and the threads, to other hosts.
TEST_F(WholeSsdpHostileSearchShare, a_search_flood_from_one_address_leaves_another_answered) {
  // The flooder's address beside the control point's 10.77.0.2.
  ASSERT_TRUE(AddPeerAddresses({"10.77.0.3"}, {}));
  // MX 5: each burst search the program takes holds its place for up to
  // 4 s before its answers go.
  const std::string flood = SearchWithMx(5, "ssdp:all");
  // The control point searches for four targets at once from a fresh
  // port, each search a place of its own, and gets the targets left
  // unanswered. With MX 1 the program answers at once; the wait for the
  // answers ends when they have come, and the 4 s beyond the MX are for a
  // loaded machine. A search that finds no place is dropped and never
  // answered.
  constexpr int kMx = 1;
  const std::vector<std::string> targets = {"upnp:rootdevice", std::string("uuid:") + kWholeUuid,
                                            "urn:schemas-upnp-org:device:MediaRenderer:1",
                                            kAvTransport};
  const auto unanswered = [&] {
    std::vector<std::string> left = targets;
    int fd = -1;
    OnPeerThread([&] { fd = UdpSocketFrom("10.77.0.2"); });
    if (fd < 0) {
      ADD_FAILURE() << "no socket: " << std::strerror(errno);
      return left;
    }
    for (const std::string& target : targets) {
      EXPECT_TRUE(SendToSsdpPort(fd, SearchWithMx(kMx, target))) << std::strerror(errno);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(kMx + 4);
    while (!left.empty()) {
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (wait.count() <= 0 || poll(&ready, 1, static_cast<int>(wait.count())) != 1) break;
      char buffer[2048];
      const ssize_t got = recv(fd, buffer, sizeof buffer - 1, 0);
      if (got <= 0) break;
      buffer[got] = '\0';
      left.erase(std::remove_if(left.begin(), left.end(),
                                [&](const std::string& target) {
                                  return std::strstr(buffer,
                                                     ("\r\nST: " + target + "\r\n").c_str()) !=
                                         nullptr;
                                }),
                 left.end());
    }
    close(fd);
    return left;
  };

  // 300 searches at once from fresh ports; 0.3 s later, while the burst's
  // answers wait, the control point's.
  std::vector<int> burst;
  int burst_sent = 0;
  OnPeerThread([&] {
    for (int i = 0; i < 300; ++i) {
      const int fd = UdpSocketFrom("10.77.0.3");
      if (fd >= 0) burst.push_back(fd);
    }
    for (int fd : burst) burst_sent += SendToSsdpPort(fd, flood) ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(std::vector<std::string>{}, unanswered()) << "after the burst";
  for (int fd : burst) close(fd);
  EXPECT_EQ(300, burst_sent);

  // Floods from fresh ports at the rate, until told to stop or after 30 s
  // at most; once a second of it has gone out (without the share, its
  // searches then hold every place), the control point searches each
  // second. Meanwhile the program's threads that have not begun to exit
  // are sampled (a thread once joined has begun, though the kernel may
  // list it a moment longer): the flood's answers hold at most its share
  // of threads, whether they wait, are being sent or are done and their
  // threads ending; with the control point's, two shares.
  const auto floodWith = [&](int mx, int perSecond) {
    SCOPED_TRACE(testing::Message() << "MX " << mx << ", " << perSecond << " a second");
    const std::string tasks = "/proc/" + std::to_string(receiver_->pid()) + "/task";
    const std::string search = SearchWithMx(mx, "ssdp:all");
    // The answers of what came before (up to 4 s away) are over first, so
    // that the flood's answer threads are the only ones while it is alone.
    ASSERT_TRUE(WaitUntil([&] { return CountLiveThreadsIn(tasks) <= idle_threads_; }))
        << CountLiveThreadsIn(tasks) << " threads";
    std::atomic<bool> flooding{true};
    std::atomic<int> flooded{0};
    LiveThreadSampler sampler(tasks);
    std::thread flooder([&] {
      OnPeerThread([&] {
        const auto began = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds(1000000 / perSecond);
        for (int i = 0; i < perSecond * 30 && flooding.load(); ++i) {
          std::this_thread::sleep_until(began + i * period);
          const int fd = UdpSocketFrom("10.77.0.3");
          if (fd < 0) continue;
          if (SendToSsdpPort(fd, search)) ++flooded;
          close(fd);
        }
      });
    });
    const bool floodBegan = WaitUntil([&] { return flooded.load() >= perSecond; });
    sampler.SetPhase(1);
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; floodBegan && i < 4; ++i) {
      std::this_thread::sleep_until(first + i * std::chrono::seconds(1));
      EXPECT_EQ(std::vector<std::string>{}, unanswered()) << "in the flood's second " << i + 1;
    }
    flooding = false;
    flooder.join();
    sampler.Stop();
    EXPECT_TRUE(floodBegan) << flooded.load() << " flood searches sent";
    EXPECT_LE(sampler.Most(0), idle_threads_ + FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER);
    EXPECT_LE(sampler.Most(1), idle_threads_ + 2 * FRW_SSDP_MAX_PENDING_ANSWERS_PER_PEER);
  };
  // MX 5: each search the program takes holds its place for up to 4 s.
  floodWith(5, 40);
  // MX 0: each is answered at once, and its thread, done, takes a while
  // to end where threads wait for the core, as on a single-core device:
  // the program runs on one core for this part. Ending threads must not
  // pile up past the share.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(0, sched_getaffinity(receiver_->pid(), sizeof allowed, &allowed));
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &one);
    break;
  }
  ASSERT_TRUE(SetProcessAffinity(receiver_->pid(), one)) << std::strerror(errno);
  // A busy loop shares the core, as other work on the device would, until
  // the flood is over or 60 s at most.
  std::atomic<bool> busy{true};
  std::thread loop([&] {
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (busy.load() && std::chrono::steady_clock::now() < until) {
    }
  });
  floodWith(0, 100);
  busy = false;
  loop.join();
  EXPECT_TRUE(SetProcessAffinity(receiver_->pid(), allowed)) << std::strerror(errno);
  EXPECT_TRUE(StillServing());
}

TEST_F(WholeSsdpHostile, an_m_search_from_off_the_link_gets_no_answer) {
  // The peer has an address of another subnet; a route here would carry an
  // answer to it, so only the renderer's own check keeps it silent.
  ASSERT_TRUE(Shell(PeerShell("ip addr add 10.88.0.2/24 dev qv1")));
  undo_.push_back(PeerShell("ip addr del 10.88.0.2/24 dev qv1"));
  ASSERT_TRUE(Shell("ip route add 10.88.0.0/24 dev qv0"));
  undo_.push_back("ip route del 10.88.0.0/24 dev qv0");
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\nST: upnp:rootdevice\r\n\r\n";
  struct Source {
    const char* address;
    bool answered;
  };
  Source sources[] = {{"10.88.0.2", false}, {"10.77.0.2", true}};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.address);
    bool heard = false;
    OnPeerThread([&] {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      inet_pton(AF_INET, source.address, &from.sin_addr);
      ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from));
      in_addr interface {};
      inet_pton(AF_INET, source.address, &interface);
      (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(1900);
      inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
      for (int i = 0; i < 2; ++i) {
        (void)sendto(fd, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
      }
      // An answer due comes within the MX of 1 s, later on a busy machine:
      // the wait for one ends when it comes; none is looked for 2 s.
      pollfd ready{fd, POLLIN, 0};
      heard = poll(&ready, 1, source.answered ? 30000 : 2000) == 1;
      close(fd);
    });
    EXPECT_EQ(source.answered, heard);
  }
}

TEST_F(WholeSsdpHostile, a_callback_to_a_third_host_is_refused_and_never_contacted) {
  // 10.99.0.1 lives in the peer namespace behind a route: reachable, but
  // neither the subscriber's address nor on the link.
  ASSERT_TRUE(Shell(PeerShell("ip addr add 10.99.0.1/32 dev lo")));
  undo_.push_back(PeerShell("ip addr del 10.99.0.1/32 dev lo"));
  ASSERT_TRUE(Shell("ip route add 10.99.0.1/32 via 10.77.0.2"));
  undo_.push_back("ip route del 10.99.0.1/32 via 10.77.0.2");
  int listener = -1;
  OnPeerThread([&] {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(39399);
    inet_pton(AF_INET, "10.99.0.1", &at.sin_addr);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, listen(listener, 8));
  });
  ASSERT_GE(listener, 0);
  std::string code =
      RunCommand(PeerShell("curl -s -o /dev/null -m 5 -w '%{http_code}' -X SUBSCRIBE -H "
                           "'CALLBACK: <http://10.99.0.1:39399/>' -H 'NT: upnp:event' -H "
                           "'TIMEOUT: Second-300' " +
                           base_ + events_));
  EXPECT_EQ(412, std::atoi(code.c_str()));
  pollfd ready{listener, POLLIN, 0};
  EXPECT_EQ(0, poll(&ready, 1, 1500)) << "the renderer connected to the third host";
  close(listener);
  EXPECT_TRUE(StillServing());
}

TEST_F(WholeSsdpHostile, hostile_bodies_get_their_error_and_the_renderer_keeps_serving) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  std::string attributes = "<CurrentURI";
  for (int i = 0; i < 300; ++i) attributes += " a" + std::to_string(i) + "=\"x\"";
  attributes += ">http://10.77.0.2/x.mp3</CurrentURI>";
  std::string full = SoapBody("GetTransportInfo", "");
  std::string other_service = full;
  other_service.replace(other_service.find(kAvTransport), kAvTransport.size(),
                        "urn:schemas-upnp-org:service:RenderingControl:1");
  struct Case {
    int line;
    const char* name;
    std::string body;
    const char* action;
    std::string type;
    int status;
  };
  const Case cases[] = {
      // A body past the server's limit is not read: the connection closes
      // without an answer.
      {__LINE__, "10 MB", SoapBody("GetTransportInfo", std::string(10 << 20, ' ')),
       "GetTransportInfo", kAvTransport, 0},
      {__LINE__, "nested", SoapBody("GetTransportInfo", nested), "GetTransportInfo", kAvTransport,
       500},
      {__LINE__, "attributes", SoapBody("SetAVTransportURI", attributes), "SetAVTransportURI",
       kAvTransport, 500},
      {__LINE__, "invalid UTF-8", SoapBody("GetTransportInfo", "<X>\xc3\x28\xff</X>"),
       "GetTransportInfo", kAvTransport, 500},
      {__LINE__, "truncated", full.substr(0, full.size() / 2), "GetTransportInfo", kAvTransport,
       500},
      // The service type in SOAPACTION alone is not compared (control
      // points get it wrong); the body's namespace is.
      {__LINE__, "wrong service", other_service, "GetTransportInfo",
       "urn:schemas-upnp-org:service:RenderingControl:1", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string file = WriteFile("body.xml", c.body);
    EXPECT_EQ(c.status, Post(file, c.action, "", "10", c.type)) << c.name;
    EXPECT_TRUE(StillServing()) << c.name;
  }
}

// A local media file no cast may read, and a media server that offers
// list.m3u naming it as a path and as a file URI.
struct LocalMarker {
  ScratchDir media;
  std::string marker = media.path() + "/marker.mp3";
  struct stat before {};
  std::unique_ptr<MediaServer> server;
  std::string media_url;

  // The server keeps its log in the scratch directory.
  void Make(const std::string& scratch) {
    ASSERT_TRUE(MakeTestMedia(media.path(), 1));
    ASSERT_EQ(0, std::rename((media.path() + "/a.mp3").c_str(), marker.c_str()));
    // An access time older than the change time: any read would move it.
    ASSERT_TRUE(Shell("touch -a -d 2001-01-01 '" + marker + "'"));
    ASSERT_EQ(0, stat(marker.c_str(), &before));
    std::ofstream(media.path() + "/list.m3u") << "#EXTM3U\n"
                                              << marker << "\nfile://" << marker << "\n";
    server = std::make_unique<MediaServer>(media.path(), scratch);
    media_url = server->Start();
    ASSERT_FALSE(media_url.empty());
  }
  // Whether the marker's access time is still the one set.
  bool Unread() const {
    struct stat after {};
    return stat(marker.c_str(), &after) == 0 && after.st_atim.tv_sec == before.st_atim.tv_sec;
  }
};

TEST_F(WholeSsdpHostile, uris_naming_local_files_are_refused_or_fail_and_nothing_is_read) {
  LocalMarker local;
  ASSERT_NO_FATAL_FAILURE(local.Make(scratch_.path()));
  const std::string& marker = local.marker;
  const std::string& media_url = local.media_url;

  const std::string refused[] = {"file://" + marker, "data:audio/mpeg;base64,AAAA",
                                 "rtsp://10.77.0.2/x", "smb://10.77.0.2/share/x.mp3"};
  for (const std::string& uri : refused) {
    SCOPED_TRACE(uri);
    std::string file = WriteFile(
        "cast.xml", SoapBody("SetAVTransportURI", "<CurrentURI>" + XmlEscape(uri) +
                                                      "</CurrentURI><CurrentURIMetaData/>"));
    // A SOAP fault: 500 with UPnP error 501, "Action Failed".
    EXPECT_EQ(500, Post(file, "SetAVTransportURI"));
    EXPECT_NE(std::string::npos, last_body_.find("<errorCode>501</errorCode>")) << last_body_;
  }
  std::string file = WriteFile(
      "cast.xml", SoapBody("SetAVTransportURI", "<CurrentURI>" + media_url +
                                                    "/list.m3u</CurrentURI><CurrentURIMetaData/>"));
  EXPECT_EQ(200, Post(file, "SetAVTransportURI"));
  ASSERT_TRUE(WaitUntil([&] { return local.server->CountRequests("/list.m3u") == 1; }));
  // The playlist's load ends; it never plays the file it names.
  EXPECT_TRUE(EndsWithoutPlaying(0));
  EXPECT_TRUE(local.Unread()) << "the marker file was read";
  EXPECT_TRUE(StillServing());
}

// The text with every byte but letters and digits written as %XX, to ride
// in one path segment.
std::string PercentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST_F(WholeSsdpHostile, redirects_to_local_files_never_play_and_nothing_is_read) {
  LocalMarker local;
  ASSERT_NO_FATAL_FAILURE(local.Make(scratch_.path()));
  const std::string& media_url = local.media_url;
  // The player follows HTTP redirects itself: the cast URI is plain http.
  const std::string targets[] = {"file://" + local.marker, media_url + "/list.m3u"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    std::string path = "/redirect/" + PercentEncoded(target);
    size_t seen = receiver_->log().size();
    std::string file = WriteFile(
        "cast.xml", SoapBody("SetAVTransportURI", "<CurrentURI>" + XmlEscape(media_url + path) +
                                                      "</CurrentURI><CurrentURIMetaData/>"));
    int status = Post(file, "SetAVTransportURI");
    if (status == 200) {
      ASSERT_TRUE(WaitUntil([&] { return local.server->CountRequests(path) >= 1; }))
          << receiver_->log();
      EXPECT_TRUE(EndsWithoutPlaying(seen));
    } else {
      EXPECT_EQ(500, status) << last_body_;
      EXPECT_FALSE(PlayedSince(seen)) << LogSince(seen);
    }
    EXPECT_TRUE(StillServing());
  }
  EXPECT_TRUE(local.Unread()) << "the marker file was read";
}

// A datagram to the renderer's port 1900, sent from a raw socket in the
// peer namespace with any source address and port: what no ordinary
// socket can send.
void SendSpoofed(int raw, const char* source, uint16_t source_port, const std::string& payload) {
  std::string packet(sizeof(iphdr) + sizeof(udphdr) + payload.size(), '\0');
  auto* ip = reinterpret_cast<iphdr*>(&packet[0]);
  auto* udp = reinterpret_cast<udphdr*>(&packet[sizeof(iphdr)]);
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 4;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
  inet_pton(AF_INET, source, &ip->saddr);
  inet_pton(AF_INET, "10.77.0.1", &ip->daddr);
  udp->source = htons(source_port);
  udp->dest = htons(1900);
  udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
  std::memcpy(&packet[sizeof(iphdr) + sizeof(udphdr)], payload.data(), payload.size());
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip->daddr;
  EXPECT_EQ(
      static_cast<ssize_t>(packet.size()),
      sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to))
      << std::strerror(errno);
}

TEST_F(WholeSsdpHostile, m_searches_from_port_0_or_a_multicast_source_get_no_answer) {
  const std::string search =
      "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
      "MX: 1\r\nST: upnp:rootdevice\r\n\r\n";
  // Where the renderer's answers went, as address:port.
  std::vector<std::string> answered;
  const std::string ordinary = "10.77.0.2:5000";
  OnPeerThread([&] {
    int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    ASSERT_GE(raw, 0) << std::strerror(errno);
    // Every UDP datagram that reaches the peer, answers to any port or to
    // the group included.
    int sniff = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    ASSERT_GE(sniff, 0);
    ip_mreq group{};
    inet_pton(AF_INET, "224.0.0.99", &group.imr_multiaddr);
    inet_pton(AF_INET, "10.77.0.2", &group.imr_interface);
    (void)setsockopt(sniff, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    SendSpoofed(raw, "10.77.0.2", 0, search);
    SendSpoofed(raw, "224.0.0.99", 5000, search);
    // The check of the method: an ordinary source is answered and seen.
    SendSpoofed(raw, "10.77.0.2", 5000, search);
    in_addr host{};
    inet_pton(AF_INET, "10.77.0.1", &host);
    // Heard until the ordinary source's answer comes (within the MX of 1 s,
    // later on a busy machine), then 1.5 s more: the spoofed searches came
    // first, so an answer to them would be due by then.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      pollfd ready{sniff, POLLIN, 0};
      if (poll(&ready, 1, 100) != 1) continue;
      char buffer[2048];
      ssize_t got = recv(sniff, buffer, sizeof buffer, 0);
      if (got < static_cast<ssize_t>(sizeof(iphdr) + sizeof(udphdr))) continue;
      // Answers may leave from any port of the renderer's address.
      auto* ip = reinterpret_cast<iphdr*>(buffer);
      auto* udp = reinterpret_cast<udphdr*>(buffer + ip->ihl * 4);
      if (ip->saddr != host.s_addr ||
          std::string(buffer, static_cast<size_t>(got)).find(kWholeUuid) == std::string::npos) {
        continue;
      }
      char to[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &ip->daddr, to, sizeof to);
      answered.push_back(std::string(to) + ":" + std::to_string(ntohs(udp->dest)));
      if (answered.back() == ordinary) {
        until = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(1500));
      }
    }
    close(sniff);
    close(raw);
  });
  EXPECT_EQ(std::vector<std::string>{ordinary}, answered);
}

// A listener on the peer's port whose connections the kernel accepts and
// nobody reads; -1 when it cannot be made. Its backlog holds a connection
// for each NOTIFY a test may send it.
int SilentListener(int port) {
  int listener = -1;
  OnPeerThread([&] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "10.77.0.2", &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd, 128) == 0) {
      listener = fd;
    } else {
      close(fd);
    }
  });
  return listener;
}

// A subscriber on the peer's port that reads every NOTIFY and answers
// none. Whenever the program gives one up and closes its connection, it
// notes the volumes the NOTIFY carried that the sink had not had by then.
class SilentReader {
 public:
  SilentReader(int port, NotifySink& sink, std::vector<int> volumes)
      : m_sink(sink), m_volumes(std::move(volumes)) {
    m_listener = SilentListener(port);
    if (m_listener >= 0) m_thread = std::thread([this] { Serve(); });
  }
  ~SilentReader() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) close(m_listener);
  }
  bool listening() const { return m_listener >= 0; }
  // The volumes whose NOTIFY was given up before the sink had them.
  std::vector<int> GivenUpFirst() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_givenUpFirst;
  }
  int closed() const { return m_closed.load(); }

 private:
  struct Open {
    int fd;
    std::string got;
  };

  void Serve() {
    std::vector<Open> open;
    while (!m_stop) {
      std::vector<pollfd> ready{{m_listener, POLLIN, 0}};
      for (const Open& one : open) ready.push_back({one.fd, POLLIN, 0});
      if (poll(ready.data(), ready.size(), 50) <= 0) continue;
      for (size_t i = 1; i < ready.size(); ++i) {
        if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        Open& one = open[i - 1];
        char buffer[4096];
        ssize_t got = recv(one.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
          one.got.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          Closed(one.got);
          close(one.fd);
          one.fd = -1;
        }
      }
      open.erase(
          std::remove_if(open.begin(), open.end(), [](const Open& one) { return one.fd < 0; }),
          open.end());
      if (ready[0].revents & POLLIN) {
        int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) open.push_back({fd, std::string()});
      }
    }
    for (const Open& one : open) close(one.fd);
  }
  // Looks at the sink's events as the close is seen: they came before it.
  void Closed(const std::string& request) {
    ++m_closed;
    for (int volume : m_volumes) {
      if (request.find(VolumeMark(volume)) != std::string::npos && !SinkHasVolume(m_sink, volume)) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_givenUpFirst.push_back(volume);
      }
    }
  }

  NotifySink& m_sink;
  const std::vector<int> m_volumes;
  int m_listener = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
  std::mutex m_lock;
  std::vector<int> m_givenUpFirst;  // guarded by m_lock
};

TEST_F(WholeSsdpHostile, a_silent_subscriber_does_not_hold_back_the_others) {
  const std::vector<int> volumes{11, 22, 33, 44, 55};
  NotifySink sink(39382);
  SilentReader silent(39381, sink, volumes);
  ASSERT_TRUE(silent.listening());
  for (int port : {39381, 39382}) {
    EXPECT_EQ(200, SubscribeRendering(NewSubscription(port)).status) << port;
  }
  ASSERT_TRUE(WaitUntil([&] { return !sink.Bodies().empty(); }));
  // Each change waits for the sink to have the one before, so none merges
  // with the next. The silent one's NOTIFY of a volume is given up one
  // answer wait after its write once a later one waits behind it. A sink
  // held behind it would get the volume only after that, which the reader
  // sees, or, with nothing else waiting, at the NOTIFY's deadline, past
  // the wait for it.
  for (int volume : volumes) {
    SCOPED_TRACE(volume);
    ASSERT_EQ(200, SetVolumeFromPeer(volume));
    ASSERT_TRUE(SinkGetsVolume(sink, volume))
        << (sink.Bodies().empty() ? std::string() : sink.Bodies().back());
  }
  // Its NOTIFYs before the last are each given up in their turn, one
  // answer wait after their write: none before the sink had its volume.
  EXPECT_TRUE(WaitUntil([&] { return silent.closed() >= static_cast<int>(volumes.size()); },
                        std::chrono::seconds(30)))
      << silent.closed() << " given up";
  EXPECT_EQ(std::vector<int>(), silent.GivenUpFirst());
  EXPECT_TRUE(StillServing());
}

TEST_F(WholeSsdpHostile, a_silent_subscriber_is_dropped_when_its_queue_fills) {
  const int silent = SilentListener(39383);
  ASSERT_GE(silent, 0);
  NotifySink sink(39384);
  const auto subscribed_at = std::chrono::steady_clock::now();
  Subscribed quiet = SubscribeRendering(NewSubscription(39383));
  ASSERT_EQ(200, quiet.status);
  ASSERT_FALSE(quiet.sid.empty());
  ASSERT_EQ(200, SubscribeRendering(NewSubscription(39384)).status);
  ASSERT_TRUE(WaitUntil([&] { return !sink.Bodies().empty(); }));
  auto renew = [&] { return SubscribeRendering("-H 'SID: " + quiet.sid + "'").status; };
  EXPECT_EQ(200, renew());

  // Each NOTIFY to the silent one goes whole into the socket's buffers and
  // its answer never comes: while later ones wait, it is given up one
  // answer wait after its write and the next goes. Changes come on a fixed
  // schedule, five a second, faster than that, so its queue fills until
  // the bound ends the subscription. One shell starts each, not waiting on
  // the one before, so the pace hangs neither on the machine nor on the
  // program; it stops early once the stop file is there.
  const int answer_wait_ms = FRW_EventingConfig().answerWaitWhileQueuedMs;
  const std::string stop = scratch_.path() + "/stop";
  std::string script;
  for (int change = 0; change < 200; ++change) {
    script +=
        "[ -e " + stop + " ] && break\n" + SetVolumeCommand(10 + change % 80) + " &\nsleep 0.2\n";
  }
  script = "for once in 1; do\n" + script + "done\nwait\n";
  std::string codes;
  std::atomic<bool> changed{false};
  std::thread changes([&] {
    codes = RunCommand(PeerShell("sh " + WriteFile("volumes.sh", script)));
    changed = true;
  });

  // Every event the sink had went to the silent one too. The queue it
  // holds besides those given up one per answer wait (the one in flight
  // included) stays within its bound while it is subscribed, so each
  // renewal granted came while the sink had at most that many.
  // Renewed until refused, or once more after the last change.
  bool dropped = false;
  for (bool last = false; !dropped && !last;) {
    last = changed;
    const size_t events = sink.Bodies().size();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - subscribed_at);
    const int taken = static_cast<int>(waited.count() / answer_wait_ms) + 1;
    const int status = renew();
    dropped = status == 412;
    if (!dropped) {
      EXPECT_EQ(200, status);
      EXPECT_LE(events, FRW_GENA_MAX_PENDING_NOTIFIES + taken + 4) << taken << " given up";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  std::ofstream(stop).close();
  changes.join();
  EXPECT_TRUE(dropped) << "still subscribed after " << sink.Bodies().size() << " events";
  std::istringstream statuses(codes);
  for (int code = 0; statuses >> code;) EXPECT_EQ(200, code);
  // The answering one gets the changes still.
  ASSERT_EQ(200, SetVolumeFromPeer(95));
  EXPECT_TRUE(SinkGetsVolume(sink, 95));
  close(silent);
  EXPECT_TRUE(StillServing());
}

}  // namespace
}  // namespace quorbel_test
