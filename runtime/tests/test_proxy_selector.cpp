#include "runtime/http/TMV_HttpEnvProxySelector.h"
#include "runtime/http/TMV_HttpProxySelector.h"

// Everything else after the headers under test, which must compile on their
// own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Every variable the selection reads, cleared for each test and restored
// afterwards, so neither the machine's settings nor one test's reach another.
const char* const kVariables[] = {
    TMV_HTTP_PROXY_SELECTOR_KEY,       "HTTP_PROXY",
    TMV_HTTP_ENV_PROXY_HTTP,           TMV_HTTP_ENV_PROXY_HTTPS,
    TMV_HTTP_ENV_PROXY_HTTPS_FALLBACK, TMV_HTTP_ENV_PROXY_ALL,
    TMV_HTTP_ENV_PROXY_ALL_FALLBACK,   TMV_HTTP_ENV_NO_PROXY,
    TMV_HTTP_ENV_NO_PROXY_FALLBACK,
};

class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = getenv(name);
      m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                  : std::optional<std::string>());
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }

  static void SetAll(std::initializer_list<std::pair<const char*, const char*>> variables) {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name, value, 1);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

// ---- Reading one setting ----

TEST(ProxySettingText, gives_host_and_port_of_http_proxies_only) {
  struct Row {
    int line;
    const char* text;
    const char* host;  // empty: no proxy
    uint16_t port;
  };
  const Row rows[] = {
      {__LINE__, "http://proxy.lan:3128", "proxy.lan", 3128},
      {__LINE__, "http://proxy.lan:3128/", "proxy.lan", 3128},
      {__LINE__, "HTTP://Proxy.lan", "Proxy.lan", 80},
      {__LINE__, "https://proxy.lan", "proxy.lan", 443},
      {__LINE__, "proxy.lan:8080", "proxy.lan", 8080},
      {__LINE__, "proxy.lan", "proxy.lan", 80},
      {__LINE__, "  proxy.lan:8080 ", "proxy.lan", 8080},
      {__LINE__, "[::1]:3128", "::1", 3128},
      {__LINE__, "10.0.0.1:3128", "10.0.0.1", 3128},
      // A user part is dropped, password and all.
      {__LINE__, "http://user:secret@proxy.lan:3128", "proxy.lan", 3128},
      {__LINE__, "user:p@ss@proxy.lan:3128", "proxy.lan", 3128},
      {__LINE__, "http://user@proxy.lan/path@x", "proxy.lan", 80},
      // Not an HTTP proxy, or not a usable URL.
      {__LINE__, "socks5://proxy.lan:1080", "", 0},
      {__LINE__, "socks5h://proxy.lan", "", 0},
      {__LINE__, "ftp://proxy.lan:21", "", 0},
      {__LINE__, "http://proxy.lan:99999", "", 0},
      {__LINE__, "http://proxy.lan:x", "", 0},
      {__LINE__, "http://proxy.lan:", "", 0},
      {__LINE__, "http://", "", 0},
      {__LINE__, "", "", 0},
      {__LINE__, "   ", "", 0},
  };
  for (const Row& row : rows) {
    TMV_HttpProxyAddress proxy("stale", 1);
    EXPECT_EQ(TMV_SUCCESS, TMV_HttpEnvProxySelector::ParseProxyEnv(row.text, proxy))
        << "row at line " << row.line;
    EXPECT_STREQ(row.host, proxy.GetHostName().GetChars()) << "row at line " << row.line;
    EXPECT_EQ(row.port, proxy.GetPort()) << "row at line " << row.line;
  }
  TMV_HttpProxyAddress proxy("stale", 1);
  EXPECT_EQ(TMV_SUCCESS, TMV_HttpEnvProxySelector::ParseProxyEnv(nullptr, proxy));
  EXPECT_TRUE(proxy.IsEmpty());
}

// ---- Choosing the proxy for a URL ----

struct SelectionRow {
  int line;
  std::vector<std::pair<const char*, const char*>> environment;
  const char* url;
  const char* host;  // null: direct connection (TMV_ERROR_HTTP_NO_PROXY)
  uint16_t port;
};

TEST_F(ProxyEnvironmentTest, selects_the_proxy_the_environment_names_for_each_url) {
  const SelectionRow rows[] = {
      {__LINE__, {}, "http://media.lan/", nullptr, 0},
      {__LINE__, {{"http_proxy", "p:1"}}, "http://media.lan/a", "p", 1},
      // The upper-case HTTP_PROXY is never read.
      {__LINE__, {{"HTTP_PROXY", "p:1"}}, "http://media.lan/", nullptr, 0},
      {__LINE__, {{"HTTP_PROXY", "p:1"}, {"ALL_PROXY", "all:9"}}, "http://media.lan/", "all", 9},
      // https: upper case first, lower case as its fallback, an empty value
      // hides the fallback.
      {__LINE__, {{"HTTPS_PROXY", "up:2"}, {"https_proxy", "low:3"}}, "https://h/", "up", 2},
      {__LINE__, {{"https_proxy", "low:3"}}, "https://h/", "low", 3},
      {__LINE__, {{"HTTPS_PROXY", ""}, {"https_proxy", "low:3"}}, "https://h/", nullptr, 0},
      // Each scheme its own proxy; https with only http_proxy goes direct.
      {__LINE__, {{"http_proxy", "p:1"}, {"HTTPS_PROXY", "s:2"}}, "https://h/", "s", 2},
      {__LINE__, {{"http_proxy", "p:1"}, {"HTTPS_PROXY", "s:2"}}, "http://h/", "p", 1},
      {__LINE__, {{"http_proxy", "p:1"}}, "https://h/", nullptr, 0},
      // ALL_PROXY serves what has no proxy of its own, only as an HTTP proxy.
      {__LINE__, {{"ALL_PROXY", "all:9"}}, "https://h/", "all", 9},
      {__LINE__, {{"all_proxy", "low:8"}}, "http://h/", "low", 8},
      {__LINE__, {{"ALL_PROXY", "all:9"}, {"all_proxy", "low:8"}}, "http://h/", "all", 9},
      {__LINE__, {{"ALL_PROXY", "socks5://all:1080"}}, "http://h/", nullptr, 0},
      {__LINE__,
       {{"ALL_PROXY", "socks5://all:1080"}, {"all_proxy", "low:8"}},
       "http://h/",
       nullptr,
       0},
      {__LINE__, {{"http_proxy", "p:1"}, {"ALL_PROXY", "all:9"}}, "http://h/", "p", 1},
      // Other schemes always go direct.
      {__LINE__, {{"ALL_PROXY", "all:9"}}, "ftp://h/", nullptr, 0},
      // Credentials never reach the answer.
      {__LINE__, {{"http_proxy", "http://u:pw@p:1"}}, "http://h/", "p", 1},
  };
  for (const SelectionRow& row : rows) {
    SetAll({});
    for (const auto& [name, value] : row.environment) setenv(name, value, 1);
    TMV_HttpEnvProxySelector selector;
    ASSERT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
    TMV_HttpProxyAddress proxy("stale", 1);
    TMV_Result result = selector.GetProxyForUrl(TMV_Url(row.url), proxy);
    if (row.host == nullptr) {
      EXPECT_EQ(TMV_ERROR_HTTP_NO_PROXY, result) << "row at line " << row.line;
      EXPECT_TRUE(proxy.IsEmpty()) << "row at line " << row.line;
    } else {
      EXPECT_EQ(TMV_SUCCESS, result) << "row at line " << row.line;
      EXPECT_STREQ(row.host, proxy.GetHostName().GetChars()) << "row at line " << row.line;
      EXPECT_EQ(row.port, proxy.GetPort()) << "row at line " << row.line;
    }
  }
}

TEST_F(ProxyEnvironmentTest, no_proxy_entries_send_their_hosts_direct) {
  struct Row {
    int line;
    const char* variable;
    const char* noProxy;
    const char* host;
    bool direct;
  };
  const Row rows[] = {
      {__LINE__, "NO_PROXY", "example.com", "example.com", true},
      {__LINE__, "NO_PROXY", "example.com", "www.example.com", true},
      {__LINE__, "NO_PROXY", "example.com", "a.b.EXAMPLE.com", true},
      {__LINE__, "NO_PROXY", "Example.COM", "www.example.com", true},
      {__LINE__, "NO_PROXY", "example.com", "badexample.com", false},
      {__LINE__, "NO_PROXY", "example.com", "example.com.evil.net", false},
      {__LINE__, "NO_PROXY", "www.example.com", "example.com", false},
      // A leading dot names the same domain.
      {__LINE__, "NO_PROXY", ".example.com", "www.example.com", true},
      {__LINE__, "NO_PROXY", ".example.com", "example.com", true},
      {__LINE__, "NO_PROXY", ".example.com", "badexample.com", false},
      {__LINE__, "NO_PROXY", "*", "anything.net", true},
      {__LINE__, "NO_PROXY", "other.net,*", "anything.net", true},
      // Entries lose their blanks; empty entries and a lone dot match nothing.
      {__LINE__, "NO_PROXY", "other.net, example.com", "www.example.com", true},
      {__LINE__, "NO_PROXY", " example.com ,other.net", "example.com", true},
      {__LINE__, "NO_PROXY", "\texample.com", "example.com", true},
      {__LINE__, "NO_PROXY", ",, ,", "example.com", false},
      {__LINE__, "NO_PROXY", ".", "example.com", false},
      {__LINE__, "NO_PROXY", "", "example.com", false},
      // A port in an entry is not stripped: it never equals a host.
      {__LINE__, "NO_PROXY", "example.com:8080", "example.com", false},
      // Addresses match as texts, by the same suffix rule.
      {__LINE__, "NO_PROXY", "127.0.0.1,::1", "127.0.0.1", true},
      {__LINE__, "NO_PROXY", "127.0.0.1,::1", "[::1]", true},
      {__LINE__, "NO_PROXY", "0.0.1", "127.0.0.1", true},
      {__LINE__, "no_proxy", "example.com", "example.com", true},
  };
  for (const Row& row : rows) {
    SetAll({{"http_proxy", "p:1"}, {row.variable, row.noProxy}});
    TMV_HttpEnvProxySelector selector;
    ASSERT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
    std::string url = std::string("http://") + row.host + ":8080/x";
    TMV_HttpProxyAddress proxy;
    EXPECT_EQ(row.direct ? TMV_ERROR_HTTP_NO_PROXY : TMV_SUCCESS,
              selector.GetProxyForUrl(TMV_Url(url.c_str()), proxy))
        << "row at line " << row.line;
  }
}

TEST_F(ProxyEnvironmentTest, upper_case_no_proxy_hides_the_lower_case_one) {
  SetAll({{"http_proxy", "p:1"}, {"NO_PROXY", "a.net"}, {"no_proxy", "b.net"}});
  TMV_HttpEnvProxySelector selector;
  EXPECT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
  ASSERT_EQ(1, selector.GetNoProxyList().GetItemCount());
  EXPECT_STREQ("a.net", selector.GetNoProxyList().GetFirstNode()->GetItem().GetChars());
  TMV_HttpProxyAddress proxy;
  EXPECT_EQ(TMV_SUCCESS, selector.GetProxyForUrl(TMV_Url("http://b.net/"), proxy));

  SetAll({{"http_proxy", "p:1"}, {"NO_PROXY", ""}, {"no_proxy", "b.net"}});
  EXPECT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
  EXPECT_EQ(0, selector.GetNoProxyList().GetItemCount());
}

TEST_F(ProxyEnvironmentTest, reloading_replaces_every_setting) {
  SetAll({{"http_proxy", "p:1"}, {"HTTPS_PROXY", "s:2"}, {"ALL_PROXY", "a:3"}, {"NO_PROXY", "x"}});
  TMV_HttpEnvProxySelector selector;
  EXPECT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
  SetAll({});
  EXPECT_EQ(TMV_SUCCESS, selector.LoadFromEnvironment());
  EXPECT_TRUE(selector.GetHttpProxy().IsEmpty());
  EXPECT_TRUE(selector.GetHttpsProxy().IsEmpty());
  EXPECT_TRUE(selector.GetAllProxy().IsEmpty());
  EXPECT_EQ(0, selector.GetNoProxyList().GetItemCount());
}

// ---- The static selector ----

TEST(StaticProxySelector, answers_by_scheme_even_with_an_empty_https_proxy) {
  TMV_HttpStaticProxySelector selector("hp", 3128, "", 0);
  TMV_HttpProxyAddress proxy;
  EXPECT_EQ(TMV_SUCCESS, selector.GetProxyForUrl(TMV_Url("http://h/"), proxy));
  EXPECT_STREQ("hp", proxy.GetHostName().GetChars());
  EXPECT_EQ(3128, proxy.GetPort());
  EXPECT_EQ(TMV_SUCCESS, selector.GetProxyForUrl(TMV_Url("https://h/"), proxy));
  EXPECT_TRUE(proxy.IsEmpty());
  EXPECT_EQ(TMV_ERROR_HTTP_NO_PROXY, selector.GetProxyForUrl(TMV_Url("ftp://h/"), proxy));
}

// ---- Which selector clients get ----

TEST(ProxySelectorChoice, only_env_in_any_letter_case_chooses_the_environment) {
  struct Row {
    int line;
    const char* value;
    int32_t choice;
  };
  const Row rows[] = {
      {__LINE__, nullptr, TMV_PROXY_SELECTOR_NONE},
      {__LINE__, "", TMV_PROXY_SELECTOR_NONE},
      {__LINE__, "env", TMV_PROXY_SELECTOR_ENV},
      {__LINE__, "ENV", TMV_PROXY_SELECTOR_ENV},
      {__LINE__, "eNv", TMV_PROXY_SELECTOR_ENV},
      {__LINE__, " env", TMV_PROXY_SELECTOR_NONE},
      {__LINE__, "environment", TMV_PROXY_SELECTOR_NONE},
      {__LINE__, "noproxy", TMV_PROXY_SELECTOR_NONE},
      {__LINE__, "system", TMV_PROXY_SELECTOR_SYSTEM},
      {__LINE__, "SYSTEM", TMV_PROXY_SELECTOR_SYSTEM},
      {__LINE__, "other", TMV_PROXY_SELECTOR_NONE},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.choice, TMV_HttpProxySelector::ParseSelectorChoice(row.value))
        << "row at line " << row.line;
  }
  EXPECT_EQ(nullptr, TMV_HttpProxySelector::GetSystemSelector());
}

// The choice is made once per process, so each case runs in a child process
// of its own, which exits 1 when clients get the environment selector, 0
// when they get none, 2 when the answer changes after the key does, and 3
// when the selector is not the process's one.
int DefaultSelectorInChild(const char* key) {
  unsetenv(TMV_HTTP_PROXY_SELECTOR_KEY);
  if (key != nullptr) setenv(TMV_HTTP_PROXY_SELECTOR_KEY, key, 1);
  setenv(TMV_HTTP_ENV_PROXY_HTTP, "p:1", 1);
  TMV_HttpProxySelector* first = TMV_HttpProxySelector::GetDefault();
  setenv(TMV_HTTP_PROXY_SELECTOR_KEY, first == nullptr ? "env" : "noproxy", 1);
  if (TMV_HttpProxySelector::GetDefault() != first) return 2;
  if (first == nullptr) return 0;
  return first == TMV_HttpEnvProxySelector::GetInstance() ? 1 : 3;
}

TEST(ProxySelectorChoiceDeathTest, clients_get_the_environment_selector_only_for_env) {
  struct Row {
    int line;
    const char* key;
    int exitCode;
  };
  const Row rows[] = {
      {__LINE__, nullptr, 0}, {__LINE__, "noproxy", 0}, {__LINE__, "system", 0},
      {__LINE__, "socks", 0}, {__LINE__, "env", 1},     {__LINE__, "ENV", 1},
      {__LINE__, "Env", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(exit(DefaultSelectorInChild(row.key)), ::testing::ExitedWithCode(row.exitCode), "")
        << "row at line " << row.line;
  }
}

// The process's selector is filled from the environment before any thread
// can see it, and the cleaner deletes it at exit.
TEST_F(ProxyEnvironmentTest, racing_first_uses_share_one_filled_selector) {
  SetAll({{"http_proxy", "p:1"}});
  // Another test of this program may have made it already with another
  // environment, so the race runs in a child of its own.
  EXPECT_EXIT(
      {
        std::vector<TMV_HttpEnvProxySelector*> seen(8, nullptr);
        std::vector<uint16_t> ports(8, 0);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i) {
          threads.emplace_back([&seen, &ports, i] {
            seen[i] = TMV_HttpEnvProxySelector::GetInstance();
            ports[i] = seen[i]->GetHttpProxy().GetPort();
          });
        }
        for (std::thread& thread : threads) thread.join();
        int bad = 0;
        for (size_t i = 0; i < seen.size(); ++i) {
          if (seen[i] != seen[0] || ports[i] != 1) ++bad;
        }
        exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
