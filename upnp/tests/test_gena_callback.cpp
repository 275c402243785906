/*
 * Tests how FRW_EventCallback and FRW_Service::IsLocalAddress vet the callback of a GENA
 * subscription. The tests cover splitting the callback header into items, choosing which addresses
 * NOTIFYs may go to, parsing each item as an http URL, checking host names, and bounding name
 * resolution. The resolver set through FRW_EventCallback::SetResolver is static state that
 * outlives a single test. Each fixture that installs one therefore restores it with
 * SetResolver(nullptr, true) in TearDown. The resolution fixture also waits until
 * GetResolutionsInFlight is zero, both before it starts and after it ends.
 */
#include "upnp/eventing/FRW_EventCallback.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/tests/support/TestNetwork.h"
#include "runtime/tests/support/Wait.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/tests/support/EventingModel.h"

namespace {

using quorbel_test::ContextOf;

// ---- Items of the header ----

TEST(GenaCallback, items_run_from_each_bracket_to_the_next_closing_one) {
  // One row of the table; line holds __LINE__ so that SCOPED_TRACE names the row that failed.
  struct Case {
    int line;
    const char* text;
    TMV_Result result;
    std::vector<std::string> items;
  };
  // The rows show that ReadItems needs the text to begin with "<". After each ">" it skips one
  // character as if it were the next "<". An item with no closing ">" is dropped. For example,
  // "<a>x>" gives "a", then "x" is skipped, and the ">" right after it closes an empty item.
  const Case cases[] = {
      {__LINE__, "<http://a/>", TMV_SUCCESS, {"http://a/"}},
      {__LINE__, "<http://a/><http://b/>", TMV_SUCCESS, {"http://a/", "http://b/"}},
      // The character after ">" is taken as the next "<", whatever it is.
      {__LINE__, "<http://a/> <http://b/>", TMV_SUCCESS, {"http://a/", "<http://b/"}},
      {__LINE__, "<http://a/>x<http://b/>", TMV_SUCCESS, {"http://a/", "<http://b/"}},
      {__LINE__, "<http://a/><http://b/", TMV_SUCCESS, {"http://a/"}},
      {__LINE__, "<http://a/", TMV_SUCCESS, {}},
      {__LINE__, "<", TMV_SUCCESS, {}},
      {__LINE__, "<>", TMV_SUCCESS, {""}},
      {__LINE__, "<a>>", TMV_SUCCESS, {"a"}},
      {__LINE__, "<a>x>", TMV_SUCCESS, {"a", ""}},
      {__LINE__, "<<a>", TMV_SUCCESS, {"<a"}},
      {__LINE__, "", TMV_FAILURE, {}},
      {__LINE__, " <http://a/>", TMV_FAILURE, {}},
      {__LINE__, "http://a/", TMV_FAILURE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    TMV_List<TMV_String> items;
    EXPECT_EQ(c.result, FRW_EventCallback::ReadItems(c.text, items));
    std::vector<std::string> got;
    // Copied into std::string so that EXPECT_EQ can compare and print both lists.
    for (const TMV_String& item : items) got.emplace_back(item.GetChars());
    EXPECT_EQ(c.items, got);
  }
  TMV_List<TMV_String> items;
  // A null text fails like an empty one instead of being read.
  EXPECT_EQ(TMV_FAILURE, FRW_EventCallback::ReadItems(nullptr, items));
}

// ---- Which addresses NOTIFYs may go to ----

// The test namespace's veth: 10.77.0.1/24, fd77::1/64 and a link-local
// address; loopback beside it. The peer is 10.77.0.2, fd77::2.
class GenaCallbackAddress : public ::testing::Test {
 protected:
  // Skips without the test veth, then records the veth's kernel index and its link-local address
  // for the rows that need them.
  void SetUp() override {
    QUORBEL_REQUIRE_TEST_VETH();
    m_vethIndex = quorbel_test::KernelIndexOf(quorbel_test::TestVethName());
    ASSERT_NE(0u, m_vethIndex);
    for (const quorbel_test::KernelIpv6& address :
         quorbel_test::KernelIpv6Of(quorbel_test::TestVethName())) {
      // Only link-local addresses count. The loop below reads 32 characters in groups of four, so
      // it takes each address as 32 hex digits without colons and puts a colon between the groups.
      if (address.address.compare(0, 4, "fe80") != 0) continue;
      std::string text;
      for (size_t i = 0; i < 32; i += 4) text += (i ? ":" : "") + address.address.substr(i, 4);
      // If the veth has more than one link-local address, the last one listed wins.
      m_vethLinkLocal = text;
    }
    // Fatal here, because several rows and the target test depend on this address.
    ASSERT_FALSE(m_vethLinkLocal.empty());
  }

  uint32_t m_vethIndex = 0;
  std::string m_vethLinkLocal;
};

TEST_F(GenaCallbackAddress, a_callback_must_lead_back_to_the_subscriber_or_its_link) {
  struct Case {
    int line;
    std::string local;
    std::string remote;
    std::string callback;
    bool accepted;
  };
  // Copied before the table so the runtime address can sit in a row beside the literals.
  const std::string ownLinkLocal = m_vethLinkLocal;
  const std::vector<Case> cases = {
      // A peer on the veth.
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.0.2", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.0.5", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.0.254", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.1.5", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "192.168.1.20", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "8.8.8.8", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.0.1", false},  // this host, not the peer
      {__LINE__, "10.77.0.1", "10.77.0.2", "127.0.0.1", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "127.0.0.2", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "10.77.0.255", false},  // the link's broadcast
      {__LINE__, "10.77.0.1", "10.77.0.2", "255.255.255.255", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "0.0.0.0", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "224.0.0.1", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "239.255.255.250", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "::ffff:10.77.0.2", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "::ffff:10.77.0.1", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "fd77::5", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "fd78::5", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "fe80::1234", true},
      {__LINE__, "10.77.0.1", "10.77.0.2", "fe80::1234%1", true},  // the zone is not ours
      {__LINE__, "10.77.0.1", "10.77.0.2", ownLinkLocal, false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "fd77::1", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "::1", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "::", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "ff02::c", false},
      {__LINE__, "10.77.0.1", "10.77.0.2", "ff0e::c", false},
      // A dual-stack server sees IPv4 peers mapped.
      {__LINE__, "::ffff:10.77.0.1", "::ffff:10.77.0.2", "10.77.0.2", true},
      {__LINE__, "::ffff:10.77.0.1", "::ffff:10.77.0.2", "10.77.0.9", true},
      {__LINE__, "::ffff:10.77.0.1", "::ffff:10.77.0.2", "10.78.0.9", false},
      // An IPv6 peer on the veth.
      {__LINE__, "fd77::1", "fd77::2", "fd77::2", true},
      {__LINE__, "fd77::1", "fd77::2", "fd77::7", true},
      {__LINE__, "fd77::1", "fd77::2", "10.77.0.7", true},
      {__LINE__, "fd77::1", "fd77::2", "2001:db8::1", false},
      // A process of this host: loopback is for it alone.
      {__LINE__, "127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {__LINE__, "127.0.0.1", "127.0.0.1", "127.0.0.2", true},
      {__LINE__, "127.0.0.1", "127.0.0.1", "::1", true},
      {__LINE__, "127.0.0.1", "127.0.0.1", "10.77.0.1", false},
      {__LINE__, "127.0.0.1", "127.0.0.1", "10.77.0.2", false},
      {__LINE__, "::1", "::1", "127.0.0.1", true},
      {__LINE__, "::1", "::1", "fd77::2", false},
      {__LINE__, "10.77.0.1", "10.77.0.1", "10.77.0.1", true},  // this host's own address
      {__LINE__, "10.77.0.1", "10.77.0.1", "127.0.0.1", false},
      // A context without a local address: the peer only.
      {__LINE__, "0.0.0.0", "10.77.0.2", "10.77.0.2", true},
      {__LINE__, "0.0.0.0", "10.77.0.2", "10.77.0.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line << ": " << c.callback);
    TMV_IpAddress address;
    // Every callback here is a valid literal, so a parse failure is a broken row and stops the
    // test.
    ASSERT_EQ(TMV_SUCCESS, address.Parse(c.callback.c_str()));
    EXPECT_EQ(c.accepted,
              FRW_Service::IsLocalAddress(address, ContextOf(c.local.c_str(), c.remote.c_str())));
  }
}

// Besides accepting, IsAcceptable writes the address to send to. A mapped IPv4 address comes back
// as plain IPv4. A link-local address loses the subscriber's zone ("%99") and carries the veth's
// index as its scope.
TEST_F(GenaCallbackAddress, a_link_local_callback_goes_out_on_the_link_the_request_came_over) {
  // The list owns the records it returns; they are deleted at the end of the test.
  TMV_List<TMV_NetworkInterface*> interfaces;
  ASSERT_EQ(TMV_SUCCESS, TMV_NetworkInterface::GetNetworkInterfaces(interfaces));
  struct Case {
    int line;
    const char* callback;
    const char* remote;
    const char* target;
    bool linkScope;
  };
  const Case cases[] = {
      {__LINE__, "fe80::1234%99", "10.77.0.2", "fe80::1234", true},
      {__LINE__, "fe80::1234", "fe80::1234", "fe80::1234", true},
      {__LINE__, "::ffff:10.77.0.2", "10.77.0.2", "10.77.0.2", false},
      {__LINE__, "fd77::2", "fd77::2", "fd77::2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    TMV_IpAddress address;
    ASSERT_EQ(TMV_SUCCESS, address.Parse(c.callback));
    TMV_HttpRequestContext context = ContextOf("10.77.0.1", c.remote);
    // A link-local remote is given the veth's scope id, as a connection accepted on that link
    // would carry.
    if (TMV_IpAddress(context.GetRemoteAddress().GetIpAddress()).IsLinkLocal()) {
      TMV_SocketAddress remote = context.GetRemoteAddress();
      TMV_IpAddress scoped = remote.GetIpAddress();
      scoped.SetScopeId(m_vethIndex);
      remote.SetIpAddress(scoped);
      context.SetRemoteAddress(remote);
    }
    TMV_IpAddress target;
    ASSERT_TRUE(FRW_EventCallback::IsAcceptable(address, context, interfaces, &target));
    EXPECT_STREQ(c.target, target.ToString().GetChars());
    EXPECT_EQ(c.linkScope ? m_vethIndex : 0u, target.GetScopeId());
    // Targets that begin with "f" are the fe80/fd77 rows, so this checks that only they come back
    // as IPv6.
    EXPECT_EQ(c.target[0] == 'f', target.IsIpv6());
  }
  // Deleted by hand because the list holds raw pointers.
  for (TMV_NetworkInterface* record : interfaces) delete record;
}

// ---- Items as URLs ----

TMV_Result StubResolver(const char* name, TMV_List<TMV_IpAddress>& addresses) {
  // Cleared first so that an earlier answer never shows through.
  addresses.Clear();
  const std::string host(name);
  TMV_IpAddress address;
  if (host == "receiver.test") {
    (void)address.Parse("10.77.0.2");
  } else if (host == "far.test") {
    (void)address.Parse("8.8.8.8");
  } else if (host == "second.test") {
    // The first answer is not acceptable, the second is.
    (void)address.Parse("8.8.4.4");
    (void)addresses.Add(address);
    (void)address.Parse("10.77.0.9");
  } else {
    // Any other name is unknown, and the caller receives this result unchanged.
    return TMV_ERROR_HOST_UNKNOWN;
  }
  return addresses.Add(address);
}

class GenaCallbackUrl : public GenaCallbackAddress {
 protected:
  void SetUp() override {
    GenaCallbackAddress::SetUp();
    // If the base SetUp skipped or failed, stop before installing the stub resolver.
    if (IsSkipped() || HasFatalFailure()) return;
    FRW_EventCallback::SetResolver(&StubResolver, false);
    ASSERT_EQ(TMV_SUCCESS, TMV_NetworkInterface::GetNetworkInterfaces(m_interfaces));
  }
  void TearDown() override {
    FRW_EventCallback::SetResolver(nullptr, true);
    for (TMV_NetworkInterface* record : m_interfaces) delete record;
  }

  TMV_List<TMV_NetworkInterface*> m_interfaces;
};

// The rows show that only the http scheme passes, in any case, and that the port defaults to 80
// and must be 1 to 65535. User info, bracketed IPv4 and stray percent escapes are syntax errors. A
// "%25" zone inside brackets is allowed and left out of the target. A 64-character label fails as
// syntax before any lookup, while "-.test" passes syntax and fails only at the resolver.
TEST_F(GenaCallbackUrl, an_item_must_be_an_http_url_to_an_accepted_address) {
  struct Case {
    int line;
    std::string url;
    TMV_Result result;
    // Compared as text only for rows that are accepted.
    const char* target;  // address:port when accepted
  };
  const std::vector<Case> cases = {
      {__LINE__, "http://10.77.0.2:8080/cb", TMV_SUCCESS, "10.77.0.2:8080"},
      {__LINE__, "http://10.77.0.2/cb", TMV_SUCCESS, "10.77.0.2:80"},
      {__LINE__, "HTTP://10.77.0.2:81", TMV_SUCCESS, "10.77.0.2:81"},
      {__LINE__, "http://[fd77::2]:8080/", TMV_SUCCESS, "[fd77::2]:8080"},
      {__LINE__, "http://[fe80::2%25qv0]:8080/", TMV_SUCCESS, "[fe80::2]:8080"},
      {__LINE__, "http://[fe80::2%25nowhere]:8080/", TMV_SUCCESS, "[fe80::2]:8080"},
      {__LINE__, "http://[fe80::2%2599]:8080/", TMV_SUCCESS, "[fe80::2]:8080"},
      {__LINE__, "http://receiver.test:8080/", TMV_SUCCESS, "10.77.0.2:8080"},
      {__LINE__, "http://second.test:8080/", TMV_SUCCESS, "10.77.0.9:8080"},
      {__LINE__, "http://far.test:8080/", TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, "http://unknown.test/", TMV_ERROR_HOST_UNKNOWN, nullptr},
      {__LINE__, "http://192.168.1.20:8080/", TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, "http://10.77.0.1:8080/", TMV_ERROR_PERMISSION_DENIED, nullptr},
      {__LINE__, "https://10.77.0.2:8443/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "ftp://10.77.0.2/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "//10.77.0.2/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://10.77.0.2:0/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://10.77.0.2:65536/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://user@10.77.0.2:8080/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://10.77.0.2%00:8080/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://10.77.0.2%2500/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://[10.77.0.2]:8080/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://[/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://[]:80/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http:///path", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "<http://10.77.0.2/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://" + std::string(64, 'a') + ".test/", TMV_ERROR_INVALID_SYNTAX, nullptr},
      {__LINE__, "http://-.test/", TMV_ERROR_HOST_UNKNOWN, nullptr},
  };
  const TMV_HttpRequestContext context = ContextOf("10.77.0.1", "10.77.0.2");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line << ": " << c.url);
    TMV_SocketAddress target;
    EXPECT_EQ(c.result,
              FRW_EventCallback::AcceptUrl(TMV_String(c.url.c_str()), context, m_interfaces,
                                           TMV_Deadline::AfterMilliseconds(2000), target));
    if (c.target != nullptr) {
      EXPECT_STREQ(c.target, target.ToString().GetChars());
    }
  }
}

// Labels are 1 to 63 letters, digits or hyphens, and a final dot is allowed. The whole name is
// capped: 63+63+63 plus three dots plus 61 makes 253 characters and passes, while 62 in the last
// label makes 254 and fails.
TEST(GenaCallbackName, host_names_are_dns_labels_only) {
  struct Case {
    int line;
    std::string text;
    bool name;
  };
  const std::vector<Case> cases = {
      {__LINE__, "receiver.test", true},
      {__LINE__, "a", true},
      {__LINE__, "a-b.c-d.", true},
      {__LINE__, std::string(63, 'a') + ".test", true},
      {__LINE__, std::string(64, 'a') + ".test", false},
      {__LINE__,
       std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(61, 'd'),
       true},
      {__LINE__,
       std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(62, 'd'),
       false},
      {__LINE__, "", false},
      {__LINE__, ".", false},
      {__LINE__, "a..b", false},
      {__LINE__, ".a", false},
      {__LINE__, "user@host", false},
      {__LINE__, "host%00", false},
      {__LINE__, "host name", false},
      {__LINE__, "host_name", false},
      {__LINE__, "h\xc3\xb6st", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row at line " << c.line);
    EXPECT_EQ(c.name, FRW_EventCallback::IsHostName(TMV_String(c.text.c_str())));
  }
}

// ---- Bounded resolution ----

// A resolver that blocks until the test opens it, as a stuck DNS server
// would keep getaddrinfo.
struct BlockingResolver {
  static std::mutex mutex;
  static std::condition_variable changed;
  static int entered;  // guarded by mutex
  static bool open;    // guarded by mutex

  // Counts its entry and wakes anyone waiting on that count, then blocks until Open. The name is
  // ignored, and every call answers 10.77.0.2.
  static TMV_Result Resolve(const char*, TMV_List<TMV_IpAddress>& addresses) {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    // The predicate form covers spurious wake-ups and an Open that came before the wait.
    changed.wait(lock, [] { return open; });
    TMV_IpAddress address;
    (void)address.Parse("10.77.0.2");
    return addresses.Add(address);
  }
  static void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    entered = 0;
    open = false;
  }
  // Stays open until the next Reset, so later calls return at once.
  static void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  static int Entered() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }
};
std::mutex BlockingResolver::mutex;
std::condition_variable BlockingResolver::changed;
int BlockingResolver::entered = 0;
bool BlockingResolver::open = false;

class GenaCallbackResolution : public ::testing::Test {
 protected:
  // The counts checked below would include threads that an earlier test left blocked.
  void SetUp() override {
    // Resolver threads of an earlier test must be gone for the counts.
    ASSERT_TRUE(
        quorbel_test::WaitUntil([] { return FRW_EventCallback::GetResolutionsInFlight() == 0; }));
    BlockingResolver::Reset();
    FRW_EventCallback::SetResolver(&BlockingResolver::Resolve, true);
  }
  void TearDown() override {
    // Opened first so that threads stuck in Resolve can end. Only then can the count fall to zero
    // and the resolver be restored.
    BlockingResolver::Open();
    EXPECT_TRUE(
        quorbel_test::WaitUntil([] { return FRW_EventCallback::GetResolutionsInFlight() == 0; }));
    FRW_EventCallback::SetResolver(nullptr, true);
  }
};

TEST_F(GenaCallbackResolution, a_stuck_resolver_costs_its_bound_and_at_most_two_threads) {
  TMV_List<TMV_IpAddress> addresses;
  // Each wait ends at its deadline; the threads stay behind, stuck.
  for (int i = 0; i < 2; ++i) {
    // Each call times out at 50 ms while its thread stays blocked inside Resolve.
    EXPECT_EQ(TMV_ERROR_TIMEOUT, FRW_EventCallback::ResolveName(
                                     "stuck.test", TMV_Deadline::AfterMilliseconds(50), addresses));
  }
  EXPECT_EQ(2, FRW_EventCallback::GetResolutionsInFlight());
  // Waits until both threads are inside Resolve, so the check at 387 shows that the third call
  // started no thread instead of catching one that is still starting.
  ASSERT_TRUE(quorbel_test::WaitUntil([] { return BlockingResolver::Entered() == 2; }));
  // A third is refused without a thread, however long its deadline.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(TMV_ERROR_TIMEOUT,
            FRW_EventCallback::ResolveName("stuck.test", TMV_Deadline::AfterMilliseconds(60000),
                                           addresses));
  // Returning well inside 5 s despite a 60 s deadline shows that the third call was refused and
  // did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(2, BlockingResolver::Entered());
  // A deadline already passed starts nothing either.
  EXPECT_EQ(TMV_ERROR_TIMEOUT, FRW_EventCallback::ResolveName(
                                   "stuck.test", TMV_Deadline::AfterMilliseconds(0), addresses));

  // Releases both stuck threads; the next call must find none in flight.
  BlockingResolver::Open();
  ASSERT_TRUE(
      quorbel_test::WaitUntil([] { return FRW_EventCallback::GetResolutionsInFlight() == 0; }));
  // A resolver that answers in time is heard.
  EXPECT_EQ(TMV_SUCCESS, FRW_EventCallback::ResolveName(
                             "open.test", TMV_Deadline::AfterMilliseconds(10000), addresses));
  // The resolver's single answer comes through unchanged.
  ASSERT_EQ(1, addresses.GetItemCount());
  EXPECT_STREQ("10.77.0.2", addresses.GetFirstNode()->GetItem().ToString().GetChars());
}

}  // namespace
