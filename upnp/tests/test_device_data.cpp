/*
 * Checks the device data class of a UPnP stack with GoogleTest. The tests cover identity (uuid,
 * lease, boot and config ids), descriptive texts and the server header, URL handling, icon choice,
 * service and embedded-device lookup, and the writing and reading of the XML device description.
 * Small helpers build a renderer at a fixed address, attach services to it and fetch its
 * description text, which most tests search or compare whole. Most tests are table-driven, and
 * each row's source line goes to SCOPED_TRACE so a failure names its row. The reader tests pass
 * captured wire bodies, golden output and hand-built documents through the static SetDescription,
 * which fills or creates the device behind a reference.
 */
#include "upnp/core/FRW_DeviceData.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/system/TMV_System.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StackDefaults.h"
#include "upnp/core/FRW_XmlUtil.h"
#include "upnp/tests/support/WireFiles.h"
#include "upnp/tests/support/XmlLint.h"

namespace {

// Two fixed uuids, one for the root and one for an embedded device, differing only in their last
// digit; the golden text and the expected URL paths spell them out literally.
constexpr const char* kUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000e001";
constexpr const char* kInnerUuid = "5f2a1c3e-7b4d-4e8f-9a10-00000000e002";
// Device and service type strings; the finder cases below compare against these in other letter
// cases and with a wildcard version.
constexpr const char* kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";
constexpr const char* kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr const char* kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";

TMV_TimeStamp Seconds(double seconds) { return TMV_TimeStamp(seconds); }

// Builds a reference-held renderer with an 1800-second lease and a friendly name. The default uuid
// and URL are the ones the golden text and expected URLs assume; a null or empty uuid lets the
// device draw its own.
FRW_DeviceDataReference MakeDevice(const char* uuid = kUuid,
                                   const char* url = "http://10.77.0.1:49494/") {
  return FRW_DeviceDataReference(
      new FRW_DeviceData(TMV_HttpUrl(url), uuid, Seconds(1800), kRendererType, "Quorbel Test"));
}

// Adds a service named as the renderer names its services; the device owns
// it.
FRW_Service* AddService(FRW_DeviceData& device, const char* type, const char* name) {
  // The service id becomes "urn:upnp-org:serviceId:" plus the name, e.g.
  // "urn:upnp-org:serviceId:AVTransport". The golden document shows the service then carrying
  // paths of the form "/<name>/<device uuid>/scpd.xml", which the URL finders look up.
  auto* service = new FRW_Service(
      &device, type, (TMV_String("urn:upnp-org:serviceId:") + name).GetChars(), name, nullptr);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void; the pointer is returned either way.
  EXPECT_EQ(TMV_SUCCESS, device.AddService(service));
  return service;
}

// Hands the description back as std::string so callers can use find and ==. A failed
// GetDescription is recorded, and whatever the string then holds is still returned.
std::string Description(const FRW_DeviceData& device) {
  TMV_String text;
  EXPECT_EQ(TMV_SUCCESS, device.GetDescription(text));
  return text.GetChars();
}

// Accepts only 0-9 and a-f, so an upper-case hex digit fails the uuid check, which is how the
// lower-case rule is proved.
bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// ---- Identity ----

TEST(DeviceData, uuids_are_random_lower_case_8_4_4_4_12_with_no_fixed_digit) {
  // Over 2,000 draws each of the 32 digit positions shows all 16 digits:
  // the chance that one position misses a digit is about 32 * 16 *
  // (15/16)^2000, far below one in 10^50.
  std::vector<std::set<char>> seen(36);
  // A set collapses repeats, so 2000 members at the end mean no uuid was drawn twice.
  std::set<std::string> drawn;
  for (int i = 0; i < 2000; ++i) {
    // Seeded with five characters so the size check shows GenerateUuid replaces the string rather
    // than appending to it: an appended result would be 41 long, not 36.
    TMV_String uuid("stale");
    ASSERT_EQ(TMV_SUCCESS, FRW_DeviceData::GenerateUuid(uuid));
    const std::string text = uuid.GetChars();
    ASSERT_EQ(36u, text.size()) << text;
    for (size_t p = 0; p < text.size(); ++p) {
      // Positions 8, 13, 18 and 23 are the dashes of the 8-4-4-4-12 layout: 8 digits at 0 to 7, a
      // dash, 4 digits at 9 to 12, and so on, up to the final 12 digits at 24 to 35.
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        ASSERT_EQ('-', text[p]) << text;
      } else {
        ASSERT_TRUE(IsLowerHex(text[p])) << text;
        // Records the digits seen at each position; the dash slots stay empty and are skipped when
        // checked.
        seen[p].insert(text[p]);
      }
    }
    drawn.insert(text);
  }
  EXPECT_EQ(2000u, drawn.size());
  for (size_t p = 0; p < seen.size(); ++p) {
    if (p == 8 || p == 13 || p == 18 || p == 23) continue;
    // Sixteen digits at every position rules out any fixed version or variant digit, which would
    // leave its slot with one or only a few values.
    EXPECT_EQ(16u, seen[p].size()) << "position " << p;
  }
}

TEST(DeviceData, a_device_without_uuid_draws_one_and_a_given_one_is_kept_as_written) {
  const struct {
    int line;
    const char* given;
  } cases[] = {
      {__LINE__, nullptr}, {__LINE__, ""}, {__LINE__, "Not-A-UUID at all"}, {__LINE__, kUuid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const FRW_DeviceDataReference device = MakeDevice(c.given);
    // Null and empty both count as absent and lead to a drawn 36-character uuid; any other text,
    // even one not shaped like a uuid, is stored unchanged.
    if (c.given == nullptr || c.given[0] == '\0') {
      EXPECT_EQ(36u, device->GetUuid().GetLength());
    } else {
      EXPECT_EQ(c.given, device->GetUuid());
    }
    // Whether drawn or given, the UDN element is "uuid:" followed by exactly the stored uuid.
    EXPECT_NE(std::string::npos,
              Description(*device).find("<UDN>uuid:" + std::string(device->GetUuid().GetChars()) +
                                        "</UDN>"));
  }
}

TEST(DeviceData, leases_up_to_10_seconds_fall_back_to_the_default) {
  // Read from the stack defaults at run time, so the cases hold whatever the default lease is set
  // to.
  const int64_t fallback =
      FRW_StackDefaults::GetInstance().GetDefaultDeviceLease()->ToNanoseconds();
  // The cut is strictly below 10 s: 9.5 s and 9,999,999,999 ns fall back, exactly 10 s is kept,
  // and a negative lease falls back too.
  const struct {
    int line;
    TMV_TimeStamp given;
    int64_t kept;
  } cases[] = {
      {__LINE__, Seconds(9.5), fallback},
      {__LINE__, TMV_TimeStamp::FromNanoseconds(9999999999LL), fallback},
      {__LINE__, Seconds(10), 10000000000LL},
      {__LINE__, Seconds(100), 100000000000LL},
      {__LINE__, Seconds(-5), fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Constructed directly; only the lease given changes from case to case.
    FRW_DeviceData device(TMV_HttpUrl("http://10.77.0.1:49494/"), kUuid, c.given, kRendererType,
                          "");
    EXPECT_EQ(c.kept, device.GetLeaseTime().ToNanoseconds());
  }
}

TEST(DeviceData, lease_stamp_is_now_on_the_monotonic_clock_unless_given) {
  TMV_TimeStamp before;
  // The two monotonic readings bracket construction, so the default lease stamp must lie between
  // them.
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(before));
  const FRW_DeviceDataReference device = MakeDevice();
  TMV_TimeStamp after;
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetMonotonicTimeStamp(after));
  EXPECT_LE(before, device->GetLeaseStamp());
  EXPECT_GE(after, device->GetLeaseStamp());

  // The second argument sets the stamp explicitly, replacing the one taken at construction.
  device->SetLeaseTime(Seconds(60), Seconds(12345));
  EXPECT_EQ(Seconds(12345), device->GetLeaseStamp());
  EXPECT_EQ(Seconds(60), device->GetLeaseTime());
}

TEST(DeviceData, boot_ids_grow_across_quick_restarts_and_a_clock_set_back) {
  const uint32_t s = 1765700000;  // seconds since 1970 at the first start
  // The rows trace the rule next = max(present + 1, now), held at UINT32_MAX. Present s+1 at now s
  // gives s+2. Present s+2 with the clock an hour back gives s+3. Present s+3 at now s+10 jumps to
  // s+10. Present 0 gives now itself. UINT32_MAX never wraps.
  const struct {
    int line;
    uint32_t present;
    int64_t now;
    uint32_t next;
  } cases[] = {
      // Three starts within one second.
      {__LINE__, 0, s, s},
      {__LINE__, s, s, s + 1},
      {__LINE__, s + 1, s, s + 2},
      // The clock set back an hour, then running on past the old ids.
      {__LINE__, s + 2, s - 3600, s + 3},
      {__LINE__, s + 3, s + 10, s + 10},
      // A failing clock reads 0.
      {__LINE__, s, 0, s + 1},
      // The largest id stays; seconds past it are held to it.
      {__LINE__, UINT32_MAX, s, UINT32_MAX},
      {__LINE__, s, int64_t(UINT32_MAX) + 100, UINT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // NextBootId is static, so the rows need no device.
    EXPECT_EQ(c.next, FRW_DeviceData::NextBootId(c.present, c.now));
  }

  // The device reads the wall clock and its present id, and stores nothing.
  const FRW_DeviceDataReference device = MakeDevice();
  TMV_TimeStamp now;
  // Wall-clock seconds are read before the call, so the id drawn is at least this value truncated
  // to whole seconds.
  ASSERT_EQ(TMV_SUCCESS, TMV_System::GetCurrentTimeStamp(now));
  const uint32_t first = device->GenerateNextBootId();
  EXPECT_GE(first, static_cast<uint32_t>(now.ToNanoseconds() / 1000000000));
  // Generating does not store anything: the present id stays 0 until SetBootId.
  EXPECT_EQ(0u, device->GetBootId());
  device->SetBootId(first);
  const uint32_t second = device->GenerateNextBootId();
  // Feeding each id back in makes the next one at least one higher, even within the same second.
  device->SetBootId(second);
  const uint32_t third = device->GenerateNextBootId();
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST(DeviceData, config_id_changes_with_every_change_of_services_or_devices) {
  const FRW_DeviceDataReference device = MakeDevice();
  // Each step must give a value that differs from the one recorded before it. The 200 rounds make
  // 800 renewals, and each is compared only with its predecessor.
  uint32_t previous = device->GetConfigId();
  const auto expectRenewed = [&previous, &device](int line) {
    SCOPED_TRACE(line);
    EXPECT_NE(previous, device->GetConfigId());
    // The top 8 bits stay clear, so the id fits in 24 bits, at most 16,777,215.
    EXPECT_EQ(0u, device->GetConfigId() >> 24);
    previous = device->GetConfigId();
  };
  for (int round = 0; round < 200; ++round) {
    FRW_Service* service = AddService(*device, kAvTransportType, "AVTransport");
    expectRenewed(__LINE__);
    ASSERT_EQ(TMV_SUCCESS, device->RemoveService(service));
    expectRenewed(__LINE__);
    // Deleted here because RemoveService hands the service back to the caller.
    delete service;
    // A fresh embedded device each round with the same uuid; it is removed again before the round
    // ends.
    const FRW_DeviceDataReference inner = MakeDevice(kInnerUuid);
    ASSERT_EQ(TMV_SUCCESS, device->AddEmbeddedDevice(inner));
    expectRenewed(__LINE__);
    ASSERT_EQ(TMV_SUCCESS, device->RemoveEmbeddedDevice(inner));
    expectRenewed(__LINE__);
  }
}

// ---- Texts ----

TEST(DeviceData, description_fields_replace_only_with_non_empty_texts) {
  const FRW_DeviceDataReference device = MakeDevice();
  // The constructor fills in a default manufacturer text.
  EXPECT_EQ("Brackenmoor LLC", device->GetManufacturer());
  // The argument order, as the getters below show, is friendly name, manufacturer, manufacturer
  // URL, model description, model name, model number, model URL and serial number. The empty
  // manufacturer and the null URL leave their fields as they were.
  EXPECT_EQ(TMV_SUCCESS, device->SetDescriptionFields("Name", "", nullptr, "Description", "Model",
                                                      "7", "http://model/", "S1"));
  EXPECT_EQ("Name", device->GetFriendlyName());
  EXPECT_EQ("Brackenmoor LLC", device->GetManufacturer());
  // The manufacturer URL started empty, and the null argument kept it so.
  EXPECT_EQ("", device->GetManufacturerUrl());
  EXPECT_EQ("Description", device->GetModelDescription());
  EXPECT_EQ("Model", device->GetModelName());
  EXPECT_EQ("7", device->GetModelNumber());
  EXPECT_EQ("http://model/", device->GetModelUrl());
  EXPECT_EQ("S1", device->GetSerialNumber());

  // The single setter refuses null and keeps the old name, but unlike the bulk setter it accepts
  // an empty text and stores it.
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, device->SetFriendlyName(nullptr));
  EXPECT_EQ("Name", device->GetFriendlyName());
  EXPECT_EQ(TMV_SUCCESS, device->SetFriendlyName(""));
  EXPECT_EQ("", device->GetFriendlyName());
}

TEST(DeviceData, server_header_defaults_to_the_stack_name) {
  const FRW_DeviceDataReference device = MakeDevice();
  // The default server header; the expected text spells out the stack's own name and version.
  EXPECT_EQ("UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13", device->GetServerHeader());
  EXPECT_EQ(TMV_SUCCESS, device->SetServerHeader("Linux/6.1 UPnP/1.0 quorbel/1"));
  EXPECT_EQ("Linux/6.1 UPnP/1.0 quorbel/1", device->GetServerHeader());
  // A null header restores the default rather than clearing the header.
  EXPECT_EQ(TMV_SUCCESS, device->SetServerHeader(nullptr));
  EXPECT_EQ("UPnP/1.0 DLNADOC/1.50 Ferrowan/1.0.5.13", device->GetServerHeader());
}

TEST(DeviceData, summary_text_names_identity_base_and_name) {
  const FRW_DeviceDataReference device = MakeDevice(kUuid, "http://10.77.0.1:49494/desc/root.xml");
  // The labels are joined with no separator, and the base shown is the directory of the
  // description URL: ".../desc/root.xml" gives ".../desc/".
  EXPECT_EQ(std::string("Device GUID: ") + kUuid + "Device Type: " + kRendererType +
                "Device Base Url: http://10.77.0.1:49494/desc/Device Friendly Name: Quorbel Test",
            device->ToText().GetChars());
}

// ---- URLs ----

TEST(DeviceData, url_base_is_the_directory_of_the_url) {
  // The base drops the last path segment, the query and the fragment, so "/desc/?q=1#f" keeps
  // "/desc/". Port 80 is left out when written, as the zoned IPv6 row shows.
  const struct {
    int line;
    const char* url;
    TMV_Result result;
    const char* base;
  } cases[] = {
      {__LINE__, "http://10.77.0.1:49494/", TMV_SUCCESS, "http://10.77.0.1:49494/"},
      {__LINE__, "http://10.77.0.1:49494/desc/root.xml", TMV_SUCCESS,
       "http://10.77.0.1:49494/desc/"},
      {__LINE__, "http://10.77.0.1:49494/desc/?q=1#f", TMV_SUCCESS, "http://10.77.0.1:49494/desc/"},
      {__LINE__, "https://host.example/a/b", TMV_SUCCESS, "https://host.example/a/"},
      {__LINE__, "http://[fe80::1%25lo]:80/x", TMV_SUCCESS, "http://[fe80::1%25lo]/"},
      {__LINE__, "http://[fd77::1]:1234/d/e.xml", TMV_SUCCESS, "http://[fd77::1]:1234/d/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts at a different URL, so a failed set would show up as the old URL remaining.
    const FRW_DeviceDataReference device = MakeDevice(kUuid, "http://192.0.2.9:1/old/");
    EXPECT_EQ(c.result, device->SetDescriptionUrl(TMV_HttpUrl(c.url)));
    EXPECT_EQ(c.base, device->GetUrlBase().ToString());
    // The stored description URL is the full text given, query and fragment included.
    EXPECT_EQ(TMV_HttpUrl(c.url).ToString(true), device->GetDescriptionUrl());
  }

  // A path without "/" fails; the description URL stays.
  const FRW_DeviceDataReference device = MakeDevice(kUuid, "http://192.0.2.9:1/old/");
  TMV_HttpUrl slashless("http://10.77.0.1:49494/");
  // Gives a path with no leading slash, which SetDescriptionUrl refuses; the old URL and base
  // stay.
  ASSERT_EQ(TMV_SUCCESS, slashless.SetPath("root.xml", true));
  EXPECT_EQ(TMV_FAILURE, device->SetDescriptionUrl(slashless));
  EXPECT_EQ("http://192.0.2.9:1/old/", device->GetDescriptionUrl());
}

TEST(DeviceData, description_url_for_an_address_brackets_ipv6_and_names_its_zone) {
  const FRW_DeviceDataReference device =
      MakeDevice(kUuid, "http://10.77.0.1:49494/desc/root.xml?x=1#f");
  // Index 1 counts as loopback only when that interface is named "lo"; otherwise the named-zone
  // row is left out.
  const uint32_t loopback = TMV_NetworkInterface::GetNameOfIndex(1) == "lo" ? 1 : 0;
  TMV_IpAddress linkLocal;
  ASSERT_EQ(TMV_SUCCESS, linkLocal.Parse("fe80::1"));
  TMV_IpAddress unique;
  ASSERT_EQ(TMV_SUCCESS, unique.Parse("fd77::1"));
  struct Case {
    int line;
    TMV_IpAddress address;
    uint32_t scope;
    std::string url;
  };
  // The address replaces the host, while port 49494 and the path stay and the query and fragment
  // are dropped. IPv6 goes in brackets, and a scoped address gets a zone after "%25", the encoded
  // "%". The zone is the interface name when one exists, else the decimal index, as 0x7ffffff0
  // becomes 2147483632.
  std::vector<Case> cases = {
      {__LINE__, TMV_IpAddress(10, 77, 0, 1), 0, "http://10.77.0.1:49494/desc/root.xml"},
      {__LINE__, unique, 0, "http://[fd77::1]:49494/desc/root.xml"},
      // No interface has this index: its number is the zone.
      {__LINE__, linkLocal, 0x7ffffff0, "http://[fe80::1%252147483632]:49494/desc/root.xml"},
  };
  if (loopback != 0) {
    cases.push_back({__LINE__, linkLocal, loopback, "http://[fe80::1%25lo]:49494/desc/root.xml"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The scope is set on the row's own copy, so linkLocal itself keeps scope 0 for later rows.
    c.address.SetScopeId(c.scope);
    EXPECT_EQ(c.url, device->GetDescriptionUrlForAddress(c.address).GetChars());
  }
  // Given a host-and-port text instead, the stored URL keeps its query and fragment.
  EXPECT_EQ("http://10.77.0.9:8080/desc/root.xml?x=1#f",
            device->GetDescriptionUrl("10.77.0.9:8080"));
}

TEST(DeviceData, relative_urls_resolve_against_the_url_base) {
  const FRW_DeviceDataReference device = MakeDevice(kUuid, "http://10.77.0.1:49494/desc/root.xml");
  // A leading "/" resolves from the host root, a bare path from the base "/desc/", and an empty or
  // null text gives the base itself. An absolute http URL replaces the base, with its port 80
  // dropped when written.
  const struct {
    int line;
    const char* text;
    const char* url;
  } cases[] = {
      {__LINE__, "/AVTransport/scpd.xml", "http://10.77.0.1:49494/AVTransport/scpd.xml"},
      {__LINE__, "AVTransport/scpd.xml", "http://10.77.0.1:49494/desc/AVTransport/scpd.xml"},
      {__LINE__, "x.xml?a=b#c", "http://10.77.0.1:49494/desc/x.xml?a=b#c"},
      {__LINE__, "", "http://10.77.0.1:49494/desc/"},
      {__LINE__, nullptr, "http://10.77.0.1:49494/desc/"},
      {__LINE__, "http://192.0.2.1:80/abs.xml", "http://192.0.2.1/abs.xml"},
      // Only the exact lower-case scheme counts as absolute.
      {__LINE__, "HTTP://192.0.2.1/abs.xml",
       "http://10.77.0.1:49494/desc/HTTP://192.0.2.1/abs.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // ToString(true) writes the full URL, query and fragment included.
    EXPECT_EQ(c.url, device->MakeAbsoluteUrl(c.text).ToString(true));
  }
}

TEST(DeviceData, icon_url_picks_by_type_and_bounds) {
  const FRW_DeviceDataReference device = MakeDevice();
  // With no icons there is nothing to pick, and the empty text comes back.
  EXPECT_EQ("", device->GetIconUrl(nullptr, 0, 0));
  ASSERT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/png", 48, 48, 24, "/48.png")));
  ASSERT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/png", 120, 120, 24, "/120.png")));
  ASSERT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/png", 120, 120, 8, "/120-8.png")));
  ASSERT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/jpeg", 64, 64, 24, "/64.jpg")));
  // A 256-pixel icon with an empty URL; none of the rows below return it.
  ASSERT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/png", 256, 256, 32, "")));
  const struct {
    int line;
    const char* mimeType;
    int32_t maxSize;
    int32_t maxDepth;
    const char* url;
  } cases[] = {
      {__LINE__, nullptr, 0, 0, "http://10.77.0.1:49494/120.png"},
      {__LINE__, "image/png", 100, 0, "http://10.77.0.1:49494/48.png"},
      {__LINE__, "image/jpeg", 0, 0, "http://10.77.0.1:49494/64.jpg"},
      {__LINE__, nullptr, 0, 8, "http://10.77.0.1:49494/120-8.png"},
      {__LINE__, "image/gif", 0, 0, ""},
      {__LINE__, nullptr, 10, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.url, device->GetIconUrl(c.mimeType, c.maxSize, c.maxDepth));
  }
}

// ---- Contents and finders ----

TEST(DeviceData, a_service_missing_a_field_is_refused_and_stays_the_callers) {
  const FRW_DeviceDataReference device = MakeDevice();
  const struct {
    int line;
    const char* type;
    const char* id;
    const char* scpd;
    const char* control;
    const char* event;
    TMV_Result result;
  } cases[] = {
      {__LINE__, kAvTransportType, "id", "s.xml", "c.xml", "e.xml", TMV_SUCCESS},
      {__LINE__, "", "id", "s.xml", "c.xml", "e.xml", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, kAvTransportType, "", "s.xml", "c.xml", "e.xml", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, kAvTransportType, "id", "", "c.xml", "e.xml", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, kAvTransportType, "id", "s.xml", "", "e.xml", TMV_ERROR_INVALID_PARAMETERS},
      {__LINE__, kAvTransportType, "id", "s.xml", "c.xml", "", TMV_ERROR_INVALID_PARAMETERS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Held by unique_ptr so a refused service is deleted here: a refusal leaves ownership with the
    // caller.
    std::unique_ptr<FRW_Service> service(
        new FRW_Service(device.AsPointer(), c.type, c.id, nullptr, nullptr));
    // The setters take empty texts; empty fields are checked only in AddService.
    ASSERT_EQ(TMV_SUCCESS, service->SetScpdUrl(c.scpd));
    ASSERT_EQ(TMV_SUCCESS, service->SetControlUrl(c.control));
    ASSERT_EQ(TMV_SUCCESS, service->SetEventSubUrl(c.event));
    // Counted first to show that a refusal leaves the list unchanged.
    const uint32_t count = device->GetServices().GetItemCount();
    EXPECT_EQ(c.result, device->AddService(service.get()));
    if (c.result == TMV_SUCCESS) {
      (void)service.release();  // the device owns it now
      EXPECT_EQ(count + 1, device->GetServices().GetItemCount());
    } else {
      EXPECT_EQ(count, device->GetServices().GetItemCount());
    }
  }
  // Never added, so the device does not hold it and removal reports no such item; it lives on the
  // stack and is destroyed here.
  FRW_Service stranger(device.AsPointer(), kAvTransportType, "id", "X", nullptr);
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, device->RemoveService(&stranger));
  EXPECT_EQ(TMV_ERROR_INVALID_PARAMETERS, device->AddService(nullptr));
}

TEST(DeviceData, finders_match_ignoring_case_and_search_embedded_devices) {
  const FRW_DeviceDataReference device = MakeDevice();
  FRW_Service* transport = AddService(*device, kAvTransportType, "AVTransport");
  FRW_Service* manager = AddService(*device, kConnectionManagerType, "ConnectionManager");
  const FRW_DeviceDataReference inner = MakeDevice(kInnerUuid);
  FRW_Service* innerService = AddService(*inner, "urn:x:service:Inner:2", "Inner");
  // A third level, with the uuid "innermost", to show that uuid search reaches grandchildren.
  const FRW_DeviceDataReference innermost = MakeDevice("innermost");
  ASSERT_EQ(TMV_SUCCESS, innermost->SetFriendlyName("deep"));
  // Added to inner before inner joins the root; innermost's parent uuid is still inner's.
  ASSERT_EQ(TMV_SUCCESS, inner->AddEmbeddedDevice(innermost));
  ASSERT_EQ(TMV_SUCCESS, device->AddEmbeddedDevice(inner));
  EXPECT_EQ(kUuid, inner->GetParentUuid());
  EXPECT_EQ(kInnerUuid, innermost->GetParentUuid());
  // The root has no parent, so its parent uuid is empty.
  EXPECT_EQ("", device->GetParentUuid());

  using Find = TMV_Result (FRW_DeviceData::*)(const char*, FRW_Service*&) const;
  using FindUrl = TMV_Result (FRW_DeviceData::*)(const char*, FRW_Service*&, bool) const;
  // The SCPD path that the golden document shows the service carrying: "/AVTransport/", the root
  // uuid, then "/scpd.xml".
  const std::string avtScpd = std::string("/AVTransport/") + kUuid + "/scpd.xml";
  // Type, id and name compare ignoring case. A "*" version matches any version, and "*" alone
  // matches the first service added, transport. Only the device's own services are searched, so
  // the inner type is not found, and names must match whole, so "Connection" fails.
  const struct {
    int line;
    Find find;
    const char* text;
    FRW_Service* found;
  } cases[] = {
      {__LINE__, &FRW_DeviceData::FindServiceByType, "URN:schemas-upnp-org:service:avtransport:1",
       transport},
      {__LINE__, &FRW_DeviceData::FindServiceByType, "urn:schemas-upnp-org:service:AVTransport:*",
       transport},
      {__LINE__, &FRW_DeviceData::FindServiceByType, "*", transport},
      {__LINE__, &FRW_DeviceData::FindServiceByType, "urn:schemas-upnp-org:service:AVTransport:2",
       nullptr},
      {__LINE__, &FRW_DeviceData::FindServiceByType, "urn:x:service:Inner:2", nullptr},
      {__LINE__, &FRW_DeviceData::FindServiceById, "urn:upnp-org:serviceid:connectionmanager",
       manager},
      {__LINE__, &FRW_DeviceData::FindServiceByName, "connectionMANAGER", manager},
      {__LINE__, &FRW_DeviceData::FindServiceByName, "Connection", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FRW_Service* found = nullptr;
    // These finders report a miss as TMV_ERROR_NO_SUCH_ITEM, while the URL finders below report
    // TMV_FAILURE.
    EXPECT_EQ(c.found != nullptr ? TMV_SUCCESS : TMV_ERROR_NO_SUCH_ITEM,
              ((*device).*c.find)(c.text, found));
    EXPECT_EQ(c.found, found);
  }

  const std::string innerEvent = std::string("/Inner/") + kInnerUuid + "/event.xml";
  // URL paths compare ignoring case, and an absolute http URL matches when its host is the
  // device's base. Each finder checks only its own kind of URL, so the SCPD path misses as a
  // control URL. The inner event URL is found only when the search is recursive.
  const struct {
    int line;
    FindUrl find;
    std::string text;
    bool recursive;
    FRW_Service* found;
  } urlCases[] = {
      {__LINE__, &FRW_DeviceData::FindServiceBySCPDURL, avtScpd, false, transport},
      {__LINE__, &FRW_DeviceData::FindServiceBySCPDURL,
       "/avtransport/" + std::string(kUuid) + "/SCPD.xml", false, transport},
      {__LINE__, &FRW_DeviceData::FindServiceBySCPDURL, "http://10.77.0.1:49494" + avtScpd, false,
       transport},
      // Only "http://" in lower case makes the text absolute.
      {__LINE__, &FRW_DeviceData::FindServiceBySCPDURL, "HTTP://10.77.0.1:49494" + avtScpd, false,
       nullptr},
      {__LINE__, &FRW_DeviceData::FindServiceByControlURL,
       "/ConnectionManager/" + std::string(kUuid) + "/control.xml", false, manager},
      {__LINE__, &FRW_DeviceData::FindServiceByControlURL, avtScpd, false, nullptr},
      {__LINE__, &FRW_DeviceData::FindServiceByEventSubURL, innerEvent, false, nullptr},
      {__LINE__, &FRW_DeviceData::FindServiceByEventSubURL, innerEvent, true, innerService},
  };
  for (const auto& c : urlCases) {
    SCOPED_TRACE(c.line);
    FRW_Service* found = nullptr;
    EXPECT_EQ(c.found != nullptr ? TMV_SUCCESS : TMV_FAILURE,
              ((*device).*c.find)(c.text.c_str(), found, c.recursive));
    EXPECT_EQ(c.found, found);
  }

  FRW_DeviceDataReference found;
  // Uuid search ignores case and reaches the grandchild.
  EXPECT_EQ(TMV_SUCCESS, device->FindEmbeddedDeviceByUuid("INNERMOST", found));
  EXPECT_EQ(innermost, found);
  // The first embedded device of the renderer type is inner, since MakeDevice gives every device
  // that type; the root itself is not a candidate.
  EXPECT_EQ(TMV_SUCCESS, device->FindEmbeddedDeviceByType(kRendererType, found));
  EXPECT_EQ(inner, found);
  // The root's own uuid is not among its embedded devices, and on failure the out reference keeps
  // what it held.
  EXPECT_EQ(TMV_FAILURE, device->FindEmbeddedDeviceByUuid(kUuid, found));
  EXPECT_EQ(inner, found);

  // Empties the service and embedded-device lists, after which inner is no longer there to remove.
  device->ReleaseContents();
  EXPECT_EQ(0u, device->GetServices().GetItemCount());
  EXPECT_EQ(0u, device->GetEmbeddedDevices().GetItemCount());
  EXPECT_EQ(TMV_ERROR_NO_SUCH_ITEM, device->RemoveEmbeddedDevice(inner));
}

// ---- Description document ----

// A renderer with two services and an icon and an embedded device without
// services, with its optional texts left empty.
FRW_DeviceDataReference MakeGoldenDevice() {
  FRW_DeviceDataReference device = MakeDevice();
  // Only the model name is set; the nulls leave the other texts at their defaults, which the
  // golden text writes as empty or default elements.
  EXPECT_EQ(TMV_SUCCESS, device->SetDescriptionFields(nullptr, nullptr, nullptr, nullptr, "quorbel",
                                                      nullptr, nullptr, nullptr));
  EXPECT_EQ(TMV_SUCCESS, device->SetDlnaDocumentClass("DMR-1.50"));
  AddService(*device, kAvTransportType, "AVTransport");
  AddService(*device, kConnectionManagerType, "ConnectionManager");
  EXPECT_EQ(TMV_SUCCESS, device->AddIcon(FRW_DeviceIcon("image/png", 48, 48, 24, "/icon.png")));
  // The embedded device's friendly name holds &, < and >, which the golden text shows escaped.
  const FRW_DeviceDataReference inner(
      new FRW_DeviceData(TMV_HttpUrl("http://10.77.0.1:49494/"), kInnerUuid, Seconds(1800),
                         "urn:schemas-upnp-org:device:Basic:1", "Inner & <Co>"));
  EXPECT_EQ(TMV_SUCCESS, device->AddEmbeddedDevice(inner));
  return device;
}

// The config id is passed in because every change to services or devices renews it. The text shows
// CRLF line ends, two-space indentation, empty required elements as open-close pairs, an empty
// service list as "<serviceList/>", and the icon URL kept relative as stored.
std::string GoldenDescription(uint32_t configId) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<root configId=\"" +
         std::to_string(configId) +
         "\" xmlns=\"urn:schemas-upnp-org:device-1-0\" "
         "xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">\r\n"
         "  <specVersion>\r\n"
         "    <major>1</major>\r\n"
         "    <minor>1</minor>\r\n"
         "  </specVersion>\r\n"
         "  <device>\r\n"
         "    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\r\n"
         "    <friendlyName>Quorbel Test</friendlyName>\r\n"
         "    <manufacturer>Brackenmoor LLC</manufacturer>\r\n"
         "    <manufacturerURL></manufacturerURL>\r\n"
         "    <modelDescription></modelDescription>\r\n"
         "    <modelName>quorbel</modelName>\r\n"
         "    <modelURL></modelURL>\r\n"
         "    <UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000e001</UDN>\r\n"
         "    <dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMR-1.50"
         "</dlna:X_DLNADOC>\r\n"
         "    <iconList>\r\n"
         "      <icon>\r\n"
         "        <mimetype>image/png</mimetype>\r\n"
         "        <width>48</width>\r\n"
         "        <height>48</height>\r\n"
         "        <depth>24</depth>\r\n"
         "        <url>/icon.png</url>\r\n"
         "      </icon>\r\n"
         "    </iconList>\r\n"
         "    <serviceList>\r\n"
         "      <service>\r\n"
         "        <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>\r\n"
         "        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>\r\n"
         "        <SCPDURL>/AVTransport/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/scpd.xml"
         "</SCPDURL>\r\n"
         "        <controlURL>/AVTransport/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/control.xml"
         "</controlURL>\r\n"
         "        <eventSubURL>/AVTransport/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/event.xml"
         "</eventSubURL>\r\n"
         "      </service>\r\n"
         "      <service>\r\n"
         "        <serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>\r\n"
         "        <serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>\r\n"
         "        <SCPDURL>/ConnectionManager/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/scpd.xml"
         "</SCPDURL>\r\n"
         "        <controlURL>/ConnectionManager/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/"
         "control.xml</controlURL>\r\n"
         "        <eventSubURL>/ConnectionManager/5f2a1c3e-7b4d-4e8f-9a10-00000000e001/"
         "event.xml</eventSubURL>\r\n"
         "      </service>\r\n"
         "    </serviceList>\r\n"
         "    <deviceList>\r\n"
         "      <device>\r\n"
         "        <deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType>\r\n"
         "        <friendlyName>Inner &amp; &lt;Co&gt;</friendlyName>\r\n"
         "        <manufacturer>Brackenmoor LLC</manufacturer>\r\n"
         "        <manufacturerURL></manufacturerURL>\r\n"
         "        <modelDescription></modelDescription>\r\n"
         "        <modelName></modelName>\r\n"
         "        <modelURL></modelURL>\r\n"
         "        <UDN>uuid:5f2a1c3e-7b4d-4e8f-9a10-00000000e002</UDN>\r\n"
         "        <serviceList/>\r\n"
         "      </device>\r\n"
         "    </deviceList>\r\n"
         "  </device>\r\n"
         "</root>";
}

TEST(DeviceDescription, document_matches_the_golden_bytes) {
  const FRW_DeviceDataReference device = MakeGoldenDevice();
  // A byte-for-byte comparison, so any change of spacing, order or line ends fails here.
  EXPECT_EQ(GoldenDescription(device->GetConfigId()), Description(*device));
}

TEST(DeviceDescription, optional_elements_appear_only_when_set) {
  struct Case {
    int line;
    void (*set)(FRW_DeviceData&);
    const char* element;  // written once the setter ran, and not before
  };
  // Captureless lambdas convert to the plain function pointer in Case. Zeros pass null to
  // SetDescriptionFields, which leaves every other field alone.
  const Case cases[] = {
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetDescriptionFields(0, 0, 0, 0, 0, "7", 0, 0); },
       "<modelNumber>7</modelNumber>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetDescriptionFields(0, 0, 0, 0, 0, 0, 0, "S1"); },
       "<serialNumber>S1</serialNumber>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetPresentationUrl("/ui"); },
       "<presentationURL>/ui</presentationURL>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetDlnaDocumentClass("DMR-1.50"); },
       "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMR-1.50</dlna:X_DLNADOC>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetDlnaCapabilities("playcontainer-0-1"); },
       "<dlna:X_DLNACAP xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">playcontainer-0-1"
       "</dlna:X_DLNACAP>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.SetAggregationFlags("10"); },
       "<av:aggregationFlags xmlns:av=\"urn:schemas-sonycom:av\">10</av:aggregationFlags>"},
      {__LINE__,
       [](FRW_DeviceData& d) { (void)d.AddIcon(FRW_DeviceIcon("image/png", 1, 2, 3, "/i.png")); },
       "<iconList>"},
      {__LINE__, [](FRW_DeviceData& d) { (void)d.AddEmbeddedDevice(MakeDevice(kInnerUuid)); },
       "<deviceList>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const FRW_DeviceDataReference device = MakeDevice();
    const std::string before = Description(*device);
    // Absent on a fresh device, which has none of these fields set.
    EXPECT_EQ(std::string::npos, before.find(c.element));
    // Required elements stand also when empty.
    EXPECT_NE(std::string::npos, before.find("<modelURL></modelURL>"));
    EXPECT_NE(std::string::npos, before.find("<serviceList/>"));
    // The setter's result is ignored; the element appearing afterwards checks the outcome.
    c.set(*device);
    const std::string after = Description(*device);
    EXPECT_NE(std::string::npos, after.find(c.element)) << after;
  }
}

// A derived device's extra elements go after "presentationURL"; its failure
// ends the document.
class ExtraDevice : public FRW_DeviceData {
 public:
  // Fixed address, uuid, lease and renderer type; only the result to report varies.
  ExtraDevice(TMV_Result result)
      : FRW_DeviceData(TMV_HttpUrl("http://10.77.0.1:49494/"), kUuid, Seconds(1800), kRendererType,
                       "Extra"),
        m_result(result) {}

 protected:
  // Override of the base class hook, given the device element. It always appends X_extra, returns
  // the append's own failure if there is one, and otherwise returns the configured result.
  TMV_Result AddExtraElements(TMV_XmlElementNode* deviceElement) const override {
    const TMV_Result result = FRW_XmlUtil::AppendTextChild(deviceElement, "X_extra", "1");
    return TMV_Failed(result) ? result : m_result;
  }

 private:
  // Returned by AddExtraElements once its element is in.
  TMV_Result m_result;
};

TEST(DeviceDescription, a_derived_device_adds_its_elements_and_its_failure_ends_the_document) {
  ExtraDevice good(TMV_SUCCESS);
  ASSERT_EQ(TMV_SUCCESS, good.SetPresentationUrl("/ui"));
  ASSERT_EQ(TMV_SUCCESS, good.SetDlnaDocumentClass("DMR-1.50"));
  const std::string text = Description(good);
  // The positions show the writer's order: presentationURL, then the derived elements, then the
  // DLNA document class.
  const size_t presentation = text.find("<presentationURL>");
  const size_t extra = text.find("<X_extra>1</X_extra>");
  const size_t dlna = text.find("<dlna:X_DLNADOC");
  ASSERT_NE(std::string::npos, extra);
  EXPECT_LT(presentation, extra);
  EXPECT_LT(extra, dlna);

  ExtraDevice bad(TMV_ERROR_OUT_OF_RANGE);
  TMV_String unchanged("untouched");
  // The hook's error is passed through, and the output string is left as it was.
  EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, bad.GetDescription(unchanged));
  EXPECT_EQ("untouched", unchanged);
}

TEST(DeviceDescription, documents_are_well_formed_for_xmllint) {
  // Skipped rather than failed when the tool is absent.
  if (!quorbel_test::HaveXmlLint()) GTEST_SKIP() << "xmllint missing: scripts/install-deps test";
  const FRW_DeviceDataReference device = MakeGoldenDevice();
  // Texts with &, <, >, quotes and "]]>", so any unescaped character would make the document
  // malformed.
  ASSERT_EQ(TMV_SUCCESS,
            device->SetDescriptionFields(nullptr, nullptr, "http://m/?a=1&b=<2>",
                                         "\"quoted\" 'text'", nullptr, "1", nullptr, "]]>"));
  ASSERT_EQ(TMV_SUCCESS, device->SetDlnaCapabilities("av-upload,image-upload"));
  ASSERT_EQ(TMV_SUCCESS, device->SetAggregationFlags("10"));
  // An empty report means the tool found no problem.
  EXPECT_EQ("", quorbel_test::XmlLintProblems(Description(*device)));
}

// ---- Description reader ----

TMV_HttpRequestContext PeerContext() {
  // The local and remote addresses of the request; the reader takes the device's local address
  // from the local one.
  const TMV_SocketAddress local(TMV_IpAddress(10, 77, 0, 2), 40000);
  const TMV_SocketAddress remote(TMV_IpAddress(10, 77, 0, 1), 49494);
  return TMV_HttpRequestContext(&local, &remote);
}

TEST(DeviceDescriptionReader, captured_descriptions_are_read) {
  const struct {
    const char* file;
    const char* uuid;
    const char* type;
    const char* name;
    uint32_t services;
    uint32_t icons;
    const char* controlUrl;  // of the first service, absolute
  } cases[] = {
      {"gmediarender-description-response.http", "5f2a1c3e-7b4d-4e8f-9a10-00000000a001",
       "urn:schemas-upnp-org:device:MediaRenderer:1", "QTestRig gmediarender", 3, 2,
       "http://10.77.0.1:49494/upnp/control/rendertransport1"},
      {"rygel-description-response.http", "5f2a1c3e-7b4d-4e8f-9a10-00000000c001",
       "urn:schemas-upnp-org:device:MediaRenderer:2", "QTestRig rygel", 3, 4,
       "http://10.77.0.1:49494/Control/Playbin/RygelSinkConnectionManager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The body of a captured HTTP response; an empty one means the file could not be read.
    const std::string body = quorbel_test::ReadWireBody("http", c.file);
    ASSERT_FALSE(body.empty());
    FRW_DeviceDataReference device;
    // The empty reference receives a new device built from the document.
    ASSERT_EQ(TMV_SUCCESS,
              FRW_DeviceData::SetDescription(device, Seconds(1800),
                                             TMV_HttpUrl("http://10.77.0.1:49494/description.xml"),
                                             body.c_str(), PeerContext()));
    ASSERT_FALSE(device.IsNull());
    EXPECT_EQ(c.uuid, device->GetUuid());
    EXPECT_EQ(c.type, device->GetType());
    EXPECT_EQ(c.name, device->GetFriendlyName());
    EXPECT_EQ(c.services, device->GetServices().GetItemCount());
    EXPECT_EQ(c.icons, device->GetIcons().GetItemCount());
    ASSERT_LT(0u, device->GetServices().GetItemCount());
    // The first service's control URL comes back absolute, resolved against the description URL.
    EXPECT_EQ(c.controlUrl, device->GetServices()[0]->GetControlUrl(true));
    EXPECT_EQ(TMV_IpAddress(10, 77, 0, 2), device->GetLocalAddress());
    // These captured documents give a config id of 0.
    EXPECT_EQ(0u, device->GetConfigId());
    // What was read can be written again.
    TMV_String written;
    // Only the result is checked: the device read can be written out again.
    EXPECT_EQ(TMV_SUCCESS, device->GetDescription(written));
  }
}

TEST(DeviceDescriptionReader, our_document_reads_back_as_written) {
  const FRW_DeviceDataReference written = MakeGoldenDevice();
  // A presentation URL adds one more element that must survive the round trip.
  ASSERT_EQ(TMV_SUCCESS, written->SetPresentationUrl("/ui"));
  // The reader leaves the vendor extensions alone.
  ASSERT_EQ(TMV_SUCCESS, written->SetDlnaDocumentClass(""));
  FRW_DeviceDataReference read;
  ASSERT_EQ(TMV_SUCCESS, FRW_DeviceData::SetDescription(
                             read, Seconds(1800), TMV_HttpUrl("http://10.77.0.1:49494/"),
                             Description(*written).c_str(), PeerContext()));
  // The config id is read from the root's attribute.
  EXPECT_EQ(written->GetConfigId(), read->GetConfigId());
  // Identical text means every written field, escaping included, is read back to the same value.
  EXPECT_EQ(Description(*written), Description(*read));
  FRW_DeviceDataReference inner;
  ASSERT_EQ(TMV_SUCCESS, read->FindEmbeddedDeviceByUuid(kInnerUuid, inner));
  // Reading sets the embedded device's parent uuid just as AddEmbeddedDevice does.
  EXPECT_EQ(kUuid, inner->GetParentUuid());
  // The escaped name comes back unescaped.
  EXPECT_EQ("Inner & <Co>", inner->GetFriendlyName());
}

TEST(DeviceDescriptionReader, url_base_comes_from_the_document_with_loopback_hosts_replaced) {
  const struct {
    int line;
    const char* urlBase;  // null: no URLBase element
    const char* scpdUrl;  // the service's SCPD URL, absolute
  } cases[] = {
      {__LINE__, nullptr, "http://10.77.0.1:49494/desc/s.xml"},
      {__LINE__, "http://192.0.2.7:8000/base/", "http://192.0.2.7:8000/base/s.xml"},
      {__LINE__, "http://192.0.2.7:8000", "http://192.0.2.7:8000/s.xml"},
      {__LINE__, "http://LOCALHOST:8000/", "http://10.77.0.1:8000/s.xml"},
      {__LINE__, "http://127.0.0.1:8000/b/c", "http://10.77.0.1:8000/b/s.xml"},
      {__LINE__, "not a url", "http://10.77.0.1:49494/desc/s.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // A minimal document per row: one device with one service whose URLs are all relative.
    const std::string document =
        std::string("<root xmlns=\"urn:schemas-upnp-org:device-1-0\">") +
        (c.urlBase != nullptr ? std::string("<URLBase>") + c.urlBase + "</URLBase>" : "") +
        "<device><UDN>uuid:a</UDN><serviceList><service><serviceType>t</serviceType>"
        "<serviceId>i</serviceId><SCPDURL>s.xml</SCPDURL><controlURL>c.xml</controlURL>"
        "<eventSubURL>e.xml</eventSubURL></service></serviceList></device></root>";
    FRW_DeviceDataReference device;
    ASSERT_EQ(TMV_SUCCESS,
              FRW_DeviceData::SetDescription(device, Seconds(1800),
                                             TMV_HttpUrl("http://10.77.0.1:49494/desc/root.xml"),
                                             document.c_str(), PeerContext()));
    ASSERT_EQ(1u, device->GetServices().GetItemCount());
    // GetScpdUrl(true) returns the URL made absolute against the base chosen.
    EXPECT_EQ(c.scpdUrl, device->GetServices()[0]->GetScpdUrl(true));
  }
}

// A description whose every URL and a free text are set; the element with
// the tag given holds the text given instead of its own.
std::string DescriptionWith(const std::string& tag, const std::string& text) {
  // Writes one element; the element whose name equals tag gets text instead of its usual value.
  auto element = [&](const std::string& name, const std::string& value) {
    return "<" + name + ">" + (name == tag ? text : value) + "</" + name + ">";
  };
  return "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
         element("URLBase", "http://10.77.0.1:49494/desc/") + "<device>" +
         element("UDN", "uuid:a") + element("friendlyName", "n") +
         element("manufacturerURL", "/m") + element("modelURL", "/mo") +
         element("presentationURL", "/p") + "<iconList><icon>" + element("mimetype", "image/png") +
         element("url", "i.png") + "</icon></iconList><serviceList><service>" +
         element("serviceType", "t") + element("serviceId", "i") + element("SCPDURL", "s.xml") +
         element("controlURL", "c.xml") + element("eventSubURL", "e.xml") +
         "</service></serviceList></device></root>";
}

TMV_Result ReadDescription(FRW_DeviceDataReference& device, const std::string& document) {
  // Every reader case uses the same lease, a description URL under "/desc/" and the same peer.
  return FRW_DeviceData::SetDescription(device, Seconds(1800),
                                        TMV_HttpUrl("http://10.77.0.1:49494/desc/root.xml"),
                                        document.c_str(), PeerContext());
}

// A URL or a UDN cut short names another resource or device: it is read
// whole or fails the document. Free texts are still cut to the limit.
TEST(DeviceDescriptionReader, urls_and_udns_over_the_limit_fail_the_document_and_texts_are_cut) {
  const uint32_t limit = FRW_XmlUtil::MAX_TEXT_LENGTH;
  using Field = std::string (*)(const FRW_DeviceData&);
  const struct {
    const char* tag;
    const char* lead;  // what the text begins with; filled up with "a"
    Field read;        // null: not compared
  } cases[] = {
      {"URLBase", "http://10.77.0.1:49494/", nullptr},
      {"UDN", "uuid:",
       [](const FRW_DeviceData& d) { return std::string("uuid:") + d.GetUuid().GetChars(); }},
      {"manufacturerURL", "/",
       [](const FRW_DeviceData& d) { return std::string(d.GetManufacturerUrl().GetChars()); }},
      {"modelURL", "/",
       [](const FRW_DeviceData& d) { return std::string(d.GetModelUrl().GetChars()); }},
      {"presentationURL", "/",
       [](const FRW_DeviceData& d) { return std::string(d.GetPresentationUrl().GetChars()); }},
      {"url", "/",
       [](const FRW_DeviceData& d) { return std::string(d.GetIcons()[0].GetUrl().GetChars()); }},
      {"SCPDURL", "/",
       [](const FRW_DeviceData& d) {
         return std::string(d.GetServices()[0]->GetStoredScpdUrl().GetChars());
       }},
      {"controlURL", "/",
       [](const FRW_DeviceData& d) {
         return std::string(d.GetServices()[0]->GetStoredControlUrl().GetChars());
       }},
      {"eventSubURL", "/",
       [](const FRW_DeviceData& d) {
         return std::string(d.GetServices()[0]->GetStoredEventSubUrl().GetChars());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Exactly limit characters: the lead, then 'a' up to the limit. One more 'a' crosses it.
    const std::string whole = c.lead + std::string(limit - std::strlen(c.lead), 'a');
    FRW_DeviceDataReference device;
    ASSERT_EQ(TMV_SUCCESS, ReadDescription(device, DescriptionWith(c.tag, whole)));
    // URLBase has no getter to compare, so only its acceptance and refusal are checked.
    if (c.read != nullptr) {
      EXPECT_EQ(whole, c.read(*device));
    }
    FRW_DeviceDataReference refused;
    // One character over fails the whole read with TMV_ERROR_OUT_OF_RANGE rather than storing a
    // cut value.
    EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE,
              ReadDescription(refused, DescriptionWith(c.tag, whole + "a")));
  }

  // 1500 characters, longer than the limit, for a free text that is cut instead of refused.
  const std::string name(1500, 'n');
  FRW_DeviceDataReference device;
  ASSERT_EQ(TMV_SUCCESS, ReadDescription(device, DescriptionWith("friendlyName", name)));
  EXPECT_EQ(name.substr(0, limit), device->GetFriendlyName().GetChars());
}

// A relative URL is written below the base's path and a UDN with "uuid:"
// before it, so one just under the limit grows past it: read back it is
// refused, never read shorter.
TEST(DeviceDescriptionReader, a_text_grown_past_the_limit_when_written_is_not_read_back_cut) {
  const struct {
    const char* tag;
    const char* writtenBefore;  // what the writer puts before the text read
  } cases[] = {
      {"SCPDURL", "/desc/"},
      {"controlURL", "/desc/"},
      {"eventSubURL", "/desc/"},
      {"UDN", "uuid:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Four under the limit. The relative URLs are written with "/desc/" before them, six more,
    // giving limit + 2. The UDN is written with "uuid:" before it, five more, giving limit + 1.
    const std::string read(FRW_XmlUtil::MAX_TEXT_LENGTH - 4, 'r');
    FRW_DeviceDataReference device;
    ASSERT_EQ(TMV_SUCCESS, ReadDescription(device, DescriptionWith(c.tag, read)));
    const std::string written = Description(*device);
    // The text appears in the written document with its prefix, showing that it grew.
    EXPECT_NE(std::string::npos, written.find(">" + std::string(c.writtenBefore) + read + "<"));
    FRW_DeviceDataReference again;
    // Reading the written document fails outright instead of storing a shorter value.
    EXPECT_EQ(TMV_ERROR_OUT_OF_RANGE, ReadDescription(again, written));
  }
}

TEST(DeviceDescriptionReader, bad_documents_fail_or_read_nothing) {
  const char* ok =
      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"77\">"
      "<device><UDN>uuid:read</UDN></device></root>";
  // Parse errors come back as XML errors. A root of another name or namespace succeeds without
  // reading anything, and a root without a device or a device without a UDN fails. Once the UDN is
  // read, a later failure leaves the uuid "read" in place.
  const struct {
    int line;
    const char* document;
    TMV_Result result;
    const char* uuid;  // after the read; the fresh device's is drawn
  } cases[] = {
      {__LINE__, ok, TMV_SUCCESS, "read"},
      {__LINE__, nullptr, TMV_ERROR_INVALID_PARAMETERS, "kept"},
      {__LINE__, "", TMV_ERROR_XML_NO_ROOT, "kept"},
      {__LINE__, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>", TMV_ERROR_XML_NO_ROOT,
       "kept"},
      {__LINE__, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"></wrong>",
       TMV_ERROR_XML_TAG_MISMATCH, "kept"},
      // Another root or namespace: nothing is read.
      {__LINE__, "<root><device><UDN>uuid:read</UDN></device></root>", TMV_SUCCESS, "kept"},
      {__LINE__, "<scpd xmlns=\"urn:schemas-upnp-org:device-1-0\"/>", TMV_SUCCESS, "kept"},
      {__LINE__, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"/>", TMV_FAILURE, "kept"},
      {__LINE__, "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device/></root>", TMV_FAILURE,
       "kept"},
      // A service without an event URL is refused.
      {__LINE__,
       "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><UDN>uuid:read</UDN>"
       "<serviceList><service><serviceType>t</serviceType><serviceId>i</serviceId>"
       "<SCPDURL>/s</SCPDURL><controlURL>/c</controlURL></service></serviceList></device></root>",
       TMV_ERROR_INVALID_PARAMETERS, "read"},
      // So is an embedded device without UDN.
      {__LINE__,
       "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><UDN>uuid:read</UDN>"
       "<deviceList><device/></deviceList></device></root>",
       TMV_FAILURE, "read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Every row starts from a device with uuid "kept", so the table shows whether the reader wrote
    // into it.
    FRW_DeviceDataReference device = MakeDevice("kept");
    FRW_DeviceData* const given = device.AsPointer();
    EXPECT_EQ(c.result, FRW_DeviceData::SetDescription(device, Seconds(1800),
                                                       TMV_HttpUrl("http://10.77.0.1:49494/"),
                                                       c.document, PeerContext()));
    // The reader fills the device already referenced; the reference never moves to another object.
    EXPECT_EQ(given, device.AsPointer());
    EXPECT_EQ(c.uuid, device->GetUuid());
  }

  // An empty reference receives a new device.
  FRW_DeviceDataReference fresh;
  // A 100-second lease, above the 10-second cut, so it is kept as given.
  ASSERT_EQ(TMV_SUCCESS,
            FRW_DeviceData::SetDescription(
                fresh, Seconds(100), TMV_HttpUrl("http://10.77.0.1:49494/"), ok, PeerContext()));
  ASSERT_FALSE(fresh.IsNull());
  EXPECT_EQ("read", fresh->GetUuid());
  // 77 comes from the configId attribute of the document read.
  EXPECT_EQ(77u, fresh->GetConfigId());
  EXPECT_EQ(Seconds(100), fresh->GetLeaseTime());
}

}  // namespace
