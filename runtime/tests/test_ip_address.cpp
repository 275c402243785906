/*
 * Exercises TMV_IpAddress through gtest. It covers text parsing with zones, construction from
 * values and bytes, classification predicates, equality and name resolution. The parse tables pair
 * each text with its expected result, family, printed form and scope, and one checker walks every
 * row with that row's source line as the trace. Predicate rows store their expected answers as a
 * bit set, which PredicatesOf builds from the eight Is* calls, so a single comparison checks them
 * all. Tests that need sockets, a resolver or a veth interface first call the QUORBEL_REQUIRE_
 * macros from the support headers.
 */
#include "runtime/net/TMV_IpAddress.h"

// Everything else after the header under test, which must compile on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include "runtime/tests/support/TestAddresses.h"
#include "runtime/tests/support/TestNetwork.h"

namespace {

// Short aliases keep each table row on one line. Failure rows still fill the family column with
// V4, but the checker never reads it for them.
constexpr auto V4 = TMV_IpAddress::FAMILY_IPV4;
constexpr auto V6 = TMV_IpAddress::FAMILY_IPV6;

using quorbel_test::ParseAddress;

using quorbel_test::KernelIndexOf;

// ---- Text forms ----

struct ParseRow {
  // Filled with __LINE__ and reported through SCOPED_TRACE, so a failure names the table row that
  // caused it.
  int line;
  const char* text;
  // Expected Parse result. For anything other than TMV_SUCCESS, only the cleared-bytes check runs,
  // and the family, printed and scope columns are ignored.
  TMV_Result result;
  TMV_IpAddress::Family family;
  const char* printed;  // ToString after a successful parse
  // Expected GetScopeId after a successful parse. "%4294967295" is the largest uint32_t and is
  // kept whole, while "%4294967296", one past it, sits among the name rows and gives 0.
  uint32_t scope;
};

// The printed column is the canonical form the tests expect. Hex is lowercased (FF02::C prints as
// ff02::c) and a run of zero groups is folded (2001:db8:0:0:0:0:0:1 prints as 2001:db8::1), while
// a mapped address keeps its dotted tail.
const ParseRow kParseRows[] = {
    {__LINE__, "127.0.0.1", TMV_SUCCESS, V4, "127.0.0.1", 0},
    {__LINE__, "0.0.0.0", TMV_SUCCESS, V4, "0.0.0.0", 0},
    {__LINE__, "255.255.255.255", TMV_SUCCESS, V4, "255.255.255.255", 0},
    {__LINE__, "239.255.255.250", TMV_SUCCESS, V4, "239.255.255.250", 0},
    {__LINE__, "::1", TMV_SUCCESS, V6, "::1", 0},
    {__LINE__, "::", TMV_SUCCESS, V6, "::", 0},
    {__LINE__, "FF02::C", TMV_SUCCESS, V6, "ff02::c", 0},
    {__LINE__, "::ffff:1.2.3.4", TMV_SUCCESS, V6, "::ffff:1.2.3.4", 0},
    {__LINE__, "2001:db8:0:0:0:0:0:1", TMV_SUCCESS, V6, "2001:db8::1", 0},
    // A zone that is a number is the index; the zone is never printed. An
    // empty zone or one too long for an interface name gives 0.
    {__LINE__, "fe80::abcd%3", TMV_SUCCESS, V6, "fe80::abcd", 3},
    {__LINE__, "fe80::1%4294967295", TMV_SUCCESS, V6, "fe80::1", 4294967295u},
    {__LINE__, "fe80::1%", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%averyveryverylongname", TMV_SUCCESS, V6, "fe80::1", 0},
    // IPv4 takes no zone; malformed texts of either family fail.
    {__LINE__, "192.168.1.10%2", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "%3", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "1.2.3", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "256.1.1.1", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, " 1.2.3.4", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "1.2.3.4 ", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "1::2::3", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "[::1]", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
    {__LINE__, "localhost", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
};

// Each row is parsed into a fresh default address, so a failing row can be compared with
// TMV_IpAddress() itself. A wrong result hits ASSERT_EQ, which returns from this function and
// skips the remaining rows.
void CheckParseRows(const ParseRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const ParseRow& row = rows[i];
    // Attaches the row's line to every failure reported during this iteration.
    SCOPED_TRACE(testing::Message() << "row at line " << row.line);
    TMV_IpAddress address;
    ASSERT_EQ(row.result, address.Parse(row.text));
    if (row.result != TMV_SUCCESS) {
      // The bytes are cleared; the family and scope stay as they were.
      EXPECT_TRUE(address == TMV_IpAddress());
      continue;
    }
    EXPECT_EQ(row.family, address.GetFamily());
    EXPECT_STREQ(row.printed, address.ToString().GetChars());
    EXPECT_EQ(row.scope, address.GetScopeId());
  }
}

TEST(IpAddressParse, reads_both_families_and_numeric_zones_and_refuses_other_texts) {
  // std::size takes the row count from the array, so rows can be added to the table without
  // changing the test.
  CheckParseRows(kParseRows, std::size(kParseRows));
}

// Zones that are not numbers are interface names; looking one up opens a
// socket, so these run in the test namespace only.
const ParseRow kZoneNameRows[] = {
    {__LINE__, "fe80::1%no-such-if9", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%3abc", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%+3", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%0", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%4294967296", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "fe80::1%3%4", TMV_SUCCESS, V6, "fe80::1", 0},
    {__LINE__, "10.0.0.1%lo", TMV_ERROR_INVALID_SYNTAX, V4, "", 0},
};

// "%3abc" and "%+3" show that a zone counts as a number only when it is all digits, and "%3%4" is
// taken whole as a name. The table expects scope 0 for each of these, and for "%0" as well.
TEST(IpAddressParse, a_zone_that_is_not_a_number_is_an_interface_name) {
  // Runs before the rows because resolving a zone name opens a socket.
  QUORBEL_REQUIRE_TEST_NETWORK();
  CheckParseRows(kZoneNameRows, std::size(kZoneNameRows));
}

TEST(IpAddressParse, rejects_null_and_overlong_texts) {
  TMV_IpAddress address;
  // A null text is a parameter error, distinct from the syntax error the table expects for an
  // empty string.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, address.Parse(nullptr));
  // A zone long enough to overflow any fixed buffer, as a peer could send.
  const std::string longText = "fe80::1%" + std::string(100000, '7');
  // A short overlong name such as "averyveryverylongname" parses with scope 0, but this
  // 100000-digit zone must fail outright as a syntax error.
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, address.Parse(longText.c_str()));
}

TEST(IpAddressParse, an_ipv4_text_clears_the_scope_and_upper_bytes_of_an_ipv6_address) {
  TMV_IpAddress address = ParseAddress("fe80::1:2:3:4%7");
  ASSERT_EQ(7u, address.GetScopeId());
  ASSERT_EQ(TMV_SUCCESS, address.Parse("10.0.0.1"));
  EXPECT_EQ(V4, address.GetFamily());
  EXPECT_EQ(0u, address.GetScopeId());
  // The memcmp covers all 16 bytes, so the nonzero upper bytes left by "fe80::1:2:3:4" must have
  // been zeroed, not only overwritten in the first four.
  const uint8_t expected[16] = {10, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(expected, address.AsBytes(), 16));
}

// This is the counterpart of the test above. A successful IPv4 parse resets the scope, while a
// failed parse keeps the family and scope and only zeroes the bytes.
TEST(IpAddressParse, a_failed_parse_clears_the_bytes_but_keeps_family_and_scope) {
  TMV_IpAddress address = ParseAddress("fe80::1%7");
  EXPECT_EQ(TMV_ERROR_INVALID_SYNTAX, address.Parse("not an address"));
  EXPECT_EQ(V6, address.GetFamily());
  EXPECT_EQ(7u, address.GetScopeId());
  // All-zero bytes in the IPv6 family read as "::", so the address is unspecified.
  EXPECT_TRUE(address.IsUnspecified());
}

TEST(IpAddressParse, a_zone_names_an_interface_by_name) {
  QUORBEL_REQUIRE_TEST_VETH();
  const std::string veth = quorbel_test::TestVethName();
  const uint32_t index = KernelIndexOf(veth);
  // Guards the comparison below; a 0 here means the interface lookup itself failed, and a scope of
  // 0 would then match for the wrong reason.
  ASSERT_NE(0u, index);
  EXPECT_EQ(index, ParseAddress(("fe80::1%" + veth).c_str()).GetScopeId());
  // Names are looked up even for a loopback address, not only for link-local ones.
  EXPECT_EQ(KernelIndexOf("lo"), ParseAddress("::1%lo").GetScopeId());
}

TEST(IpAddressText, url_host_brackets_only_ipv6) {
  EXPECT_STREQ("10.1.2.3", ParseAddress("10.1.2.3").ToUrlHost().GetChars());
  // The zone "%2" is dropped and only the IPv6 text is bracketed.
  EXPECT_STREQ("[fe80::1]", ParseAddress("fe80::1%2").ToUrlHost().GetChars());
}

// ---- Construction and bytes ----

TEST(IpAddressConstruction, value_and_bytes_are_big_endian_and_round_trip) {
  // The value is taken most significant byte first: C0 A8 00 01 reads as 192.168.0.1. AsLong and
  // parsing must give the same number back.
  const TMV_IpAddress fromValue(0xC0A80001u);
  EXPECT_STREQ("192.168.0.1", fromValue.ToString().GetChars());
  EXPECT_EQ(0xC0A80001u, fromValue.AsLong());
  EXPECT_TRUE(fromValue == TMV_IpAddress(192, 168, 0, 1));
  EXPECT_EQ(0xC0A80001u, ParseAddress("192.168.0.1").AsLong());

  const TMV_IpAddress zero(V6);
  EXPECT_TRUE(zero.IsIpv6());
  EXPECT_STREQ("::", zero.ToString().GetChars());
  EXPECT_STREQ("0.0.0.0", TMV_IpAddress().ToString().GetChars());
}

TEST(IpAddressConstruction, bytes_that_do_not_fit_the_family_leave_all_zero_and_scope_0) {
  const uint8_t bytes[16] = {0xfe, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  // Sixteen bytes fit IPv6, so the bytes and scope 5 are both kept.
  const TMV_IpAddress v6(V6, bytes, 16, 5);
  EXPECT_EQ(5u, v6.GetScopeId());
  EXPECT_EQ(0, std::memcmp(bytes, v6.AsBytes(), 16));

  // IPv4 takes no scope, so 5 becomes 0. AsLong reads the first four bytes fe 80 01 02 as
  // 0xFE800102.
  const TMV_IpAddress v4(V4, bytes, 4, 5);
  EXPECT_EQ(0u, v4.GetScopeId());
  EXPECT_EQ(0xFE800102u, v4.AsLong());
  // Only four bytes are copied, so byte 4 stays 0 even though the source array has 3 there.
  EXPECT_EQ(0, v4.AsBytes()[4]);

  // A length of 16 does not fit IPv4. The family stays V4, but the bytes are zeroed and the scope
  // drops to 0; a null byte pointer below ends the same way.
  const TMV_IpAddress mismatched(V4, bytes, 16, 5);
  EXPECT_EQ(V4, mismatched.GetFamily());
  EXPECT_EQ(0u, mismatched.GetScopeId());
  EXPECT_TRUE(mismatched.IsUnspecified());
  EXPECT_TRUE(TMV_IpAddress(V6, nullptr, 16, 5).IsUnspecified());
}

TEST(IpAddressConstruction, set_switches_family_and_refuses_other_lengths) {
  TMV_IpAddress address = ParseAddress("fe80::1%9");
  address.SetName("kept");
  // Setting a value switches to IPv4 and drops scope 9 but keeps the name. Byte 15, which was 1 in
  // fe80::1, must be zeroed.
  address.Set(0x0A000001u);
  EXPECT_EQ(V4, address.GetFamily());
  EXPECT_EQ(0u, address.GetScopeId());
  EXPECT_STREQ("kept", address.GetName().GetChars());
  EXPECT_EQ(0, address.AsBytes()[15]);

  const uint8_t bytes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0c};
  ASSERT_EQ(TMV_SUCCESS, address.Set(bytes, 16, 4));
  EXPECT_STREQ("ff02::c", address.ToString().GetChars());
  EXPECT_EQ(4u, address.GetScopeId());
  // The same array with length 4 takes ff 02 00 00, giving 255.2.0.0. Scope 4 is discarded because
  // the family is now IPv4.
  ASSERT_EQ(TMV_SUCCESS, address.Set(bytes, 4, 4));
  EXPECT_EQ(V4, address.GetFamily());
  EXPECT_EQ(0u, address.GetScopeId());
  EXPECT_STREQ("255.2.0.0", address.ToString().GetChars());

  // A length of 6 fits neither family. Set reports a parameter error and leaves the address all
  // zero.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, address.Set(bytes, 6, 4));
  EXPECT_TRUE(address.IsUnspecified());
}

TEST(IpAddressConstruction, copies_carry_all_four_fields) {
  TMV_IpAddress original = ParseAddress("fe80::1%3");
  original.SetName("host");
  // The copy must hold its own name. Renaming the original afterwards leaves "host" in the copy,
  // which only the name check shows, since == ignores names.
  TMV_IpAddress copy(original);
  original.SetName("other");
  EXPECT_STREQ("host", copy.GetName().GetChars());
  EXPECT_EQ(3u, copy.GetScopeId());
  EXPECT_TRUE(copy == original);
}

TEST(IpAddressConstruction, static_addresses_are_any_and_loopback) {
  EXPECT_STREQ("0.0.0.0", TMV_IpAddress::Any.ToString().GetChars());
  EXPECT_TRUE(TMV_IpAddress::Any.IsUnspecified());
  EXPECT_STREQ("127.0.0.1", TMV_IpAddress::Loopback.ToString().GetChars());
  EXPECT_TRUE(TMV_IpAddress::Loopback.IsLoopback());
}

// ---- Predicates ----

constexpr unsigned UNSPECIFIED = 1;
// Each flag is a separate bit, so a row can combine several with | and PredicatesOf can OR the
// answers.
constexpr unsigned LOOPBACK = 2;
constexpr unsigned LINK_LOCAL = 4;
constexpr unsigned MULTICAST = 8;
constexpr unsigned SITE_LOCAL = 16;
constexpr unsigned UNIQUE_LOCAL = 32;
constexpr unsigned V4_COMPATIBLE = 64;
constexpr unsigned V4_MAPPED = 128;

// Folds the eight predicates into one bit set to compare with a row's expected flags. Any
// predicate that answers unexpectedly changes the number.
unsigned PredicatesOf(const TMV_IpAddress& a) {
  return (a.IsUnspecified() ? UNSPECIFIED : 0u) | (a.IsLoopback() ? LOOPBACK : 0u) |
         (a.IsLinkLocal() ? LINK_LOCAL : 0) | (a.IsMulticast() ? MULTICAST : 0) |
         (a.IsSiteLocal() ? SITE_LOCAL : 0) | (a.IsUniqueLocal() ? UNIQUE_LOCAL : 0) |
         (a.IsV4Compatible() ? V4_COMPATIBLE : 0) | (a.IsV4Mapped() ? V4_MAPPED : 0);
}

struct PredicateRow {
  int line;
  const char* text;
  // OR of the flags the address must report; every other predicate must be false.
  unsigned predicates;
};

// Every IPv4 address is "v4 compatible"; no IPv4 address is site-local or
// v4-mapped.
const PredicateRow kPredicateRows[] = {
    {__LINE__, "0.0.0.0", UNSPECIFIED | V4_COMPATIBLE},
    {__LINE__, "127.0.0.1", LOOPBACK | V4_COMPATIBLE},
    {__LINE__, "127.0.0.2", V4_COMPATIBLE},
    {__LINE__, "127.1.2.3", V4_COMPATIBLE},
    {__LINE__, "169.254.3.4", LINK_LOCAL | V4_COMPATIBLE},
    {__LINE__, "169.253.3.4", V4_COMPATIBLE},
    {__LINE__, "224.0.0.1", MULTICAST | V4_COMPATIBLE},
    {__LINE__, "239.255.255.250", MULTICAST | V4_COMPATIBLE},
    {__LINE__, "240.0.0.1", V4_COMPATIBLE},
    {__LINE__, "10.77.0.1", UNIQUE_LOCAL | V4_COMPATIBLE},
    {__LINE__, "172.16.0.1", UNIQUE_LOCAL | V4_COMPATIBLE},
    {__LINE__, "172.31.255.1", UNIQUE_LOCAL | V4_COMPATIBLE},
    {__LINE__, "172.32.0.1", V4_COMPATIBLE},
    {__LINE__, "192.168.1.1", UNIQUE_LOCAL | V4_COMPATIBLE},
    {__LINE__, "192.169.1.1", V4_COMPATIBLE},
    {__LINE__, "::", UNSPECIFIED},
    {__LINE__, "::1", LOOPBACK},
    {__LINE__, "::2", V4_COMPATIBLE},
    {__LINE__, "::1.2.3.4", V4_COMPATIBLE},
    {__LINE__, "::ffff:1.2.3.4", V4_MAPPED},
    {__LINE__, "fe80::abcd%3", LINK_LOCAL},
    {__LINE__, "febf::1", LINK_LOCAL},
    {__LINE__, "fec0::1", SITE_LOCAL},
    {__LINE__, "feff::1", SITE_LOCAL},
    {__LINE__, "fe40::1", 0},
    {__LINE__, "fc00::1", UNIQUE_LOCAL},
    {__LINE__, "fdff::1", UNIQUE_LOCAL},
    {__LINE__, "fe00::1", 0},
    {__LINE__, "ff02::c", MULTICAST},
    {__LINE__, "FF05::C", MULTICAST},
    {__LINE__, "2001:db8::1", 0},
};

TEST(IpAddressPredicates, classify_each_family_on_its_own_bytes) {
  for (const PredicateRow& row : kPredicateRows) {
    SCOPED_TRACE(testing::Message() << "row at line " << row.line << " " << row.text);
    EXPECT_EQ(row.predicates, PredicatesOf(ParseAddress(row.text)));
  }
}

TEST(IpAddressEquality, compares_family_and_bytes_but_not_scope_or_name) {
  // The scopes 2 and 3 differ, yet the addresses are equal.
  EXPECT_TRUE(ParseAddress("fe80::1%2") == ParseAddress("fe80::1%3"));
  // Both are all zero, but the family differs, so they are unequal and != must agree.
  EXPECT_FALSE(ParseAddress("0.0.0.0") == ParseAddress("::"));
  EXPECT_TRUE(ParseAddress("0.0.0.0") != ParseAddress("::"));
  EXPECT_FALSE(ParseAddress("10.0.0.1") == ParseAddress("10.0.0.2"));
  TMV_IpAddress named = ParseAddress("10.0.0.1");
  named.SetName("a name");
  EXPECT_TRUE(named == ParseAddress("10.0.0.1"));
  // IPv4 compares its four bytes only, whatever the upper bytes hold.
  const uint8_t bytes[16] = {10, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(TMV_IpAddress(V4, bytes, 4, 0) == ParseAddress("10.0.0.1"));
}

// ---- Name resolution ----

TEST(IpAddressResolve, an_address_text_needs_no_resolver_and_an_empty_name_is_unknown) {
  TMV_IpAddress address;
  // Empty and null names give an unknown-host error rather than a parameter error.
  EXPECT_EQ(TMV_ERROR_HOST_UNKNOWN, address.ResolveName(""));
  EXPECT_EQ(TMV_ERROR_HOST_UNKNOWN, address.ResolveName(nullptr));
  // An address text parses directly, and a second argument is accepted here too.
  ASSERT_EQ(TMV_SUCCESS, address.ResolveName("10.0.0.1", 1000));
  EXPECT_STREQ("10.0.0.1", address.ToString().GetChars());
  ASSERT_EQ(TMV_SUCCESS, address.ResolveName("fe80::5%6"));
  EXPECT_STREQ("fe80::5", address.ToString().GetChars());
  // A zone in the text reaches the scope just as it does through Parse.
  EXPECT_EQ(6u, address.GetScopeId());

  TMV_List<TMV_IpAddress> list;
  list.Add(TMV_IpAddress());
  EXPECT_EQ(TMV_ERROR_HOST_UNKNOWN, TMV_ResolveName("", list));
  // The list held one item before the call, so a failed resolve must empty it, not leave it
  // unchanged.
  EXPECT_EQ(0, list.GetItemCount());
}

TEST(IpAddressResolve, resolves_local_names_each_address_once) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_List<TMV_IpAddress> list;
  ASSERT_EQ(TMV_SUCCESS, TMV_ResolveName("localhost", list));
  // Every answer must be IPv4, and the loopback address must appear exactly once, so duplicate
  // answers are dropped.
  ASSERT_GE(list.GetItemCount(), 1);
  int loopbacks = 0;
  for (const TMV_IpAddress& address : list) {
    EXPECT_EQ(V4, address.GetFamily());
    if (address == TMV_IpAddress::Loopback) ++loopbacks;
  }
  EXPECT_EQ(1, loopbacks);

  ASSERT_EQ(TMV_SUCCESS, TMV_ResolveName("127.0.0.1", list));
  // The list is replaced rather than appended to, so the earlier localhost entries are gone.
  ASSERT_EQ(1, list.GetItemCount());
  EXPECT_TRUE(list.GetFirstNode()->GetItem() == TMV_IpAddress::Loopback);

  TMV_IpAddress address = ParseAddress("fe80::1%4");
  address.SetName("dropped");
  ASSERT_EQ(TMV_SUCCESS, address.ResolveName("localhost"));
  // Resolving replaces all the address state: IPv6 becomes IPv4, scope 4 becomes 0, and the name
  // is cleared.
  EXPECT_TRUE(address == TMV_IpAddress::Loopback);
  EXPECT_EQ(0u, address.GetScopeId());
  EXPECT_TRUE(address.GetName().IsEmpty());

  // Resolving into a single address accepts an IPv6 literal, while the list form in the next test
  // drops it.
  ASSERT_EQ(TMV_SUCCESS, address.ResolveName("::1"));
  EXPECT_TRUE(address.IsIpv6());
  EXPECT_TRUE(address.IsLoopback());
}

TEST(IpAddressResolve, ipv6_answers_are_left_out) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  TMV_List<TMV_IpAddress> list;
  // The call succeeds, but with every answer left out the list ends up empty.
  EXPECT_EQ(TMV_SUCCESS, TMV_ResolveName("::1", list));
  EXPECT_EQ(0, list.GetItemCount());
}

TEST(IpAddressResolve, a_name_that_cannot_resolve_fails_as_unknown_host) {
  QUORBEL_REQUIRE_TEST_NETWORK();
  // The namespace has no route to any name server, so the failure is quick;
  // the bound only catches a hang.
  const auto start = std::chrono::steady_clock::now();
  TMV_IpAddress address;
  EXPECT_EQ(TMV_ERROR_HOST_UNKNOWN, address.ResolveName("nonexistent.invalid"));
  TMV_List<TMV_IpAddress> list;
  // The list form fails the same way and leaves the list empty.
  EXPECT_EQ(TMV_ERROR_HOST_UNKNOWN, TMV_ResolveName("nonexistent.invalid", list));
  EXPECT_EQ(0, list.GetItemCount());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
