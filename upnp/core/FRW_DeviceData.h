// The description of one UPnP device: its identity (UUID, type, boot and
// configuration ids), the texts of its description document, where that
// document is served and the base its relative URLs are resolved against,
// its services, icons and embedded devices. It writes the description
// document (the UPnP Device Architecture's root document with the DLNA
// extensions) and can read one, as a control point would.
#pragma once

#include <cstdint>

#include "runtime/TMV_Result.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/net/TMV_IpAddress.h"
#include "runtime/net/TMV_Url.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/system/TMV_ThreadAnnotations.h"
#include "runtime/system/TMV_TimeStamp.h"
#include "runtime/text/TMV_Array.h"
#include "runtime/text/TMV_Reference.h"
#include "runtime/text/TMV_String.h"
#include "runtime/xml/TMV_XmlElementNode.h"

class FRW_Service;

constexpr const char* FRW_DEVICE_NAMESPACE = "urn:schemas-upnp-org:device-1-0";
constexpr const char* FRW_DLNA_DEVICE_NAMESPACE = "urn:schemas-dlna-org:device-1-0";
constexpr const char* FRW_SONY_AV_NAMESPACE = "urn:schemas-sonycom:av";

// One icon of a device, held by value in the device's icon list. The URL is
// a path relative to the device's URL base, or an absolute URL.
class FRW_DeviceIcon {
 public:
  FRW_DeviceIcon() = default;
  FRW_DeviceIcon(const char* mimeType, int32_t width, int32_t height, int32_t depth,
                 const char* url)
      : m_mimeType(mimeType), m_width(width), m_height(height), m_depth(depth), m_url(url) {}
  virtual ~FRW_DeviceIcon() = default;
  FRW_DeviceIcon(const FRW_DeviceIcon&) = default;
  FRW_DeviceIcon& operator=(const FRW_DeviceIcon&) = default;

  const TMV_String& GetMimeType() const { return m_mimeType; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  int32_t GetDepth() const { return m_depth; }
  const TMV_String& GetUrl() const { return m_url; }

 private:
  TMV_String m_mimeType;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_depth = 0;
  TMV_String m_url;
};

class FRW_DeviceData;
using FRW_DeviceDataReference = TMV_Reference<FRW_DeviceData>;

// Threads: its texts, URLs, ids, icons and embedded devices are set by the
// thread that builds, starts or stops it (the controller sets the boot ids
// at each start, before the device starts), and only read by the HTTP and
// SSDP tasks while it runs. The service array alone has a lock of its own,
// the services lock: state pushes from other threads look services up
// while a restart deletes and re-creates them. It is taken to change the
// array and by such pushes, and never held while waiting for tasks or the
// network.
class FRW_DeviceData {
 public:
  // ---- Construction and identity ----

  // A null or empty UUID draws a random one (GenerateUuid); when the random
  // source fails, the UUID stays empty and the device host must not start
  // the device. A lease under 10 s gives the default device lease.
  FRW_DeviceData(const TMV_HttpUrl& descriptionUrl, const char* uuid, TMV_TimeStamp leaseTime,
                 const char* deviceType, const char* friendlyName);
  // Deletes the services, releases the embedded devices, drops the icons.
  virtual ~FRW_DeviceData();
  FRW_DeviceData(const FRW_DeviceData&) = delete;
  FRW_DeviceData& operator=(const FRW_DeviceData&) = delete;

  // Replaces the text by a new random UUID: 32 lower-case hexadecimal
  // digits in the form 8-4-4-4-12, each digit 4 bits of 16 bytes from the
  // kernel's random source, none fixed (no version or variant digit). On
  // failure of the random source the text is empty and that failure is
  // returned: there is no weaker fallback, since SIDs are drawn here too and
  // a guessable one would let any host cancel others' subscriptions.
  static TMV_Result GenerateUuid(TMV_String& uuid);

  // Without the "uuid:" prefix.
  const TMV_String& GetUuid() const { return m_uuid; }
  // The UUID of the device this one is embedded in; empty for a root device.
  const TMV_String& GetParentUuid() const { return m_parentUuid; }
  // For example "urn:schemas-upnp-org:device:MediaRenderer:1".
  const TMV_String& GetType() const { return m_deviceType; }

  // The lease is kept when above 9,999,999,999 ns, else the default device
  // lease. A stamp under one second is replaced by now on the monotonic
  // clock, so lease + stamp ends a lease whatever the wall clock does.
  void SetLeaseTime(TMV_TimeStamp lease, TMV_TimeStamp stamp);
  // The announcements' "max-age".
  TMV_TimeStamp GetLeaseTime() const { return m_leaseTime; }
  // When the lease time was last set, on the monotonic clock.
  TMV_TimeStamp GetLeaseStamp() const { return m_leaseStamp; }

  // BOOTID.UPNP.ORG, NEXTBOOTID.UPNP.ORG (0: none) and CONFIGID.UPNP.ORG,
  // the "configId" attribute: a 24-bit value, renewed at construction and
  // whenever the services or embedded devices change.
  void SetBootId(uint32_t bootId) { m_bootId = bootId; }
  uint32_t GetBootId() const { return m_bootId; }
  void SetNextBootId(uint32_t nextBootId) { m_nextBootId = nextBootId; }
  uint32_t GetNextBootId() const { return m_nextBootId; }
  uint32_t GetConfigId() const { return m_configId; }
  // The boot id for a new start: NextBootId of the present boot id at the
  // wall clock's second. Returned, not stored.
  uint32_t GenerateNextBootId() const;
  // max(nowSeconds, present + 1): the seconds since 1970 while they keep
  // ahead, otherwise one more than the present id, so three starts within
  // one second or a clock set back still give increasing ids.
  static uint32_t NextBootId(uint32_t present, int64_t nowSeconds);

  // Where a read description was fetched through (reader only).
  const TMV_IpAddress& GetLocalAddress() const { return m_localAddress; }

  // "Device GUID: " UUID, "Device Type: " type, "Device Base Url: " URL
  // base and "Device Friendly Name: " name, one after the other; also kept.
  const TMV_String& ToText();

  // ---- Texts ----

  // Each text that is not null and not empty replaces its field. Always 0.
  virtual TMV_Result SetDescriptionFields(const char* friendlyName, const char* manufacturer,
                                          const char* manufacturerUrl, const char* modelDescription,
                                          const char* modelName, const char* modelNumber,
                                          const char* modelUrl, const char* serialNumber);
  // TMV_ERROR_INVALID_PARAMETERS for null; an empty text empties the name.
  virtual TMV_Result SetFriendlyName(const char* friendlyName);
  // The "Server" text of the device's HTTP responses and SSDP messages;
  // null or empty means the default. Always 0.
  virtual TMV_Result SetServerHeader(const char* serverHeader);
  // The Server text, or FRW_DEFAULT_USER_AGENT when none was set.
  virtual TMV_String GetServerHeader() const;

  // The optional texts a derived device sets. Null gives the empty text.
  TMV_Result SetPresentationUrl(const char* url) { return m_presentationUrl.Assign(url); }
  TMV_Result SetDlnaDocumentClass(const char* text) { return m_dlnaDocumentClass.Assign(text); }
  TMV_Result SetDlnaCapabilities(const char* text) { return m_dlnaCapabilities.Assign(text); }
  TMV_Result SetAggregationFlags(const char* text) { return m_aggregationFlags.Assign(text); }

  const TMV_String& GetFriendlyName() const { return m_friendlyName; }
  const TMV_String& GetManufacturer() const { return m_manufacturer; }
  const TMV_String& GetManufacturerUrl() const { return m_manufacturerUrl; }
  const TMV_String& GetModelDescription() const { return m_modelDescription; }
  const TMV_String& GetModelName() const { return m_modelName; }
  const TMV_String& GetModelNumber() const { return m_modelNumber; }
  const TMV_String& GetModelUrl() const { return m_modelUrl; }
  const TMV_String& GetSerialNumber() const { return m_serialNumber; }
  const TMV_String& GetPresentationUrl() const { return m_presentationUrl; }
  const TMV_String& GetDlnaDocumentClass() const { return m_dlnaDocumentClass; }
  const TMV_String& GetDlnaCapabilities() const { return m_dlnaCapabilities; }
  const TMV_String& GetAggregationFlags() const { return m_aggregationFlags; }

  // ---- URLs ----

  // The URL base takes the URL's scheme, its port unless 0, its host unless
  // empty, and the directory part of its path (up to and with the last
  // "/"). TMV_FAILURE for a path without "/"; scheme, port and host are
  // then already taken.
  TMV_Result SetUrlBase(const TMV_HttpUrl& url);
  // SetUrlBase, then the description URL; on SetUrlBase's failure
  // TMV_FAILURE with the description URL unchanged.
  TMV_Result SetDescriptionUrl(const TMV_HttpUrl& url);
  // The port of the description URL: the device host's bound HTTP port,
  // which every "Location" then carries.
  void SetDescriptionUrlPort(uint16_t port) { m_descriptionUrl.SetPort(port); }
  // The description URL as text (fragment kept); with a host text
  // ("host" or "host:port"), with that host.
  virtual TMV_String GetDescriptionUrl(const char* host = nullptr) const;
  // "http://" address ":" port path: the SSDP "Location" for a local
  // address. An IPv6 address is bracketed, with its zone written "%25" and
  // the interface's name (or the scope id in decimal when it has none).
  virtual TMV_String GetDescriptionUrlForAddress(const TMV_IpAddress& address) const;
  virtual TMV_HttpUrl GetUrlBase() const { return m_urlBase; }
  // A text beginning "http://" parsed whole; otherwise the URL base with
  // the text as its path (and query and fragment, taken as encoded): below
  // the base's path unless the text begins with "/".
  virtual TMV_HttpUrl MakeAbsoluteUrl(const char* text) const;
  // The absolute URL of the icon that best fits the MIME type (null: any)
  // and the bounds (0: none), or the empty text.
  virtual TMV_String GetIconUrl(const char* mimeType, int32_t maxSize, int32_t maxDepth) const;

  // ---- Contents ----

  // Takes ownership of the service (under the services lock) and renews
  // the config id. A service
  // with an empty type, id, or SCPD, control or event URL is refused with
  // TMV_ERROR_INVALID_PARAMETERS and stays the caller's.
  TMV_Result AddService(FRW_Service* service) TMV_EXCLUDES(m_servicesLock);
  // Takes the service out (it is not deleted: the caller owns it again)
  // and renews the config id; TMV_ERROR_NO_SUCH_ITEM when it is not here.
  TMV_Result RemoveService(FRW_Service* service) TMV_EXCLUDES(m_servicesLock);
  // Shares the device, makes this device its parent and renews the config
  // id. TMV_ERROR_INVALID_PARAMETERS for a null reference.
  TMV_Result AddEmbeddedDevice(const FRW_DeviceDataReference& device);
  // TMV_ERROR_NO_SUCH_ITEM when no entry holds that device; otherwise the
  // entry is released and the config id renewed.
  TMV_Result RemoveEmbeddedDevice(const FRW_DeviceDataReference& device);
  // Appends a copy of the icon.
  TMV_Result AddIcon(const FRW_DeviceIcon& icon) { return m_icons.Add(icon); }
  // Deletes every service, releases every embedded device and drops every
  // icon. The device host's Stop calls it. The services are unlinked under
  // the services lock and deleted after it is released, so a push holding
  // the lock never sees a deleted service, and a service's deletion (which
  // may wait for its eventing) never runs under the lock.
  virtual void ReleaseContents() TMV_EXCLUDES(m_servicesLock);

  // In the order added. Read without the services lock: by the device's
  // own threads while it runs, and by the thread that builds, starts or
  // stops it, which alone changes the array.
  const TMV_Array<FRW_Service*>& GetServices() const TMV_NO_THREAD_SAFETY_ANALYSIS {
    // Unchecked on purpose: the array changes only while no such reader runs.
    return m_services;
  }
  const TMV_Array<FRW_DeviceDataReference>& GetEmbeddedDevices() const { return m_embeddedDevices; }
  const TMV_Array<FRW_DeviceIcon>& GetIcons() const { return m_icons; }

  // ---- Description document ----

  // Replaces the text by the description document, with an XML declaration
  // and 2-space indentation. The first failure ends it; the text is then
  // untouched.
  virtual TMV_Result GetDescription(TMV_String& description) const;
  // Appends this device's "device" element to the parent, and hands it out
  // when element is not null. The first failure of a required part.
  virtual TMV_Result AddDeviceElement(TMV_XmlElementNode* parent,
                                      TMV_XmlElementNode** element = nullptr) const;

  // The reader. Parses the document; an empty reference first receives a
  // new device (the description URL and lease, no type or name). A root
  // other than "root" in the device namespace is read as nothing: 0. The
  // URL base comes from "URLBase" (a host "localhost" or "127.0.0.1" taken
  // as the peer's address) or from the description URL; then the "device"
  // element (SetDescriptionDevice) and "configId" (0 when absent).
  // TMV_ERROR_INVALID_PARAMETERS for a null text; the parser's failure;
  // TMV_ERROR_OUT_OF_RANGE for a "URLBase" longer than
  // FRW_XmlUtil::MAX_TEXT_LENGTH; else SetDescriptionDevice's.
  static TMV_Result SetDescription(FRW_DeviceDataReference& device, TMV_TimeStamp lease,
                                   const TMV_HttpUrl& descriptionUrl, const char* description,
                                   const TMV_HttpRequestContext& context);
  // Reads one "device" element into this device: the UDN (required), the
  // texts, icons, services and embedded devices, recursively. Free texts
  // are cut to FRW_XmlUtil::MAX_TEXT_LENGTH; the UDN and the URLs (the
  // device's, an icon's or a service's) are never cut: one longer fails
  // the read with TMV_ERROR_OUT_OF_RANGE. TMV_FAILURE without a "device"
  // element or a "UDN"; a service AddService refuses is deleted and its
  // failure returned.
  TMV_Result SetDescriptionDevice(const TMV_XmlElementNode* deviceElement,
                                  const TMV_HttpRequestContext& context);

  // ---- Finders ----
  // They read the services as GetServices does; a push from another thread
  // holds the services lock around its lookup and its use of the service.

  // This device's services only, first match in order; TMV_ERROR_NO_SUCH_ITEM
  // when none (the service out is then untouched).
  TMV_Result FindServiceByType(const char* type, FRW_Service*& service) const;
  TMV_Result FindServiceById(const char* id, FRW_Service*& service) const;
  TMV_Result FindServiceByName(const char* name, FRW_Service*& service) const;
  // This device's services first, then, when recursive, each embedded
  // device's in order; TMV_FAILURE when none.
  TMV_Result FindServiceBySCPDURL(const char* url, FRW_Service*& service,
                                  bool recursive = false) const;
  TMV_Result FindServiceByControlURL(const char* url, FRW_Service*& service,
                                     bool recursive = false) const;
  TMV_Result FindServiceByEventSubURL(const char* url, FRW_Service*& service,
                                      bool recursive = false) const;
  // The embedded devices (not this one) in order, then inside each of them
  // recursively; TMV_FAILURE when none.
  TMV_Result FindEmbeddedDeviceByUuid(const char* uuid, FRW_DeviceDataReference& device) const;
  TMV_Result FindEmbeddedDeviceByType(const char* type, FRW_DeviceDataReference& device) const;

 protected:
  // Held by a push that looks a service up and changes it; see the class
  // comment. Nothing else may be locked under it but that service's own
  // lock.
  TMV_Mutex& GetServicesLock() const TMV_RETURN_CAPABILITY(m_servicesLock) {
    return m_servicesLock;
  }

  // Called while the device element is written, after "presentationURL";
  // a derived device adds its own elements. A failure ends the element with
  // it. 0 here.
  virtual TMV_Result AddExtraElements(TMV_XmlElementNode* deviceElement) const;

 private:
  // The config id becomes a new random 24-bit value, never the present one.
  void RenewConfigId();
  void ReleaseAll() TMV_EXCLUDES(m_servicesLock);
  template <typename Finder>
  TMV_Result FindServiceByUrl(const Finder& finder, FRW_Service*& service, bool recursive) const;
  template <typename Finder>
  TMV_Result FindEmbeddedDevice(const Finder& finder, FRW_DeviceDataReference& device) const;
  // The parts of the device element, in the document's order; each
  // returns the first failure of its part. The icon and device lists are
  // left out when empty; the service list is always written.
  TMV_Result AddTextElements(TMV_XmlElementNode& device) const;
  TMV_Result AddIconList(TMV_XmlElementNode& device) const;
  TMV_Result AddServiceList(TMV_XmlElementNode& device) const;
  TMV_Result AddDeviceList(TMV_XmlElementNode& device) const;
  TMV_Result ReadIcons(const TMV_XmlElementNode& deviceElement);
  TMV_Result ReadServices(const TMV_XmlElementNode& deviceElement);
  TMV_Result ReadEmbeddedDevices(const TMV_XmlElementNode& deviceElement,
                                 const TMV_HttpRequestContext& context);

  // Every member is written by the thread that builds, starts or stops the
  // device, and read by any thread while it runs (see the class comment).
  TMV_String m_serverHeader;
  TMV_String m_manufacturer;
  TMV_String m_manufacturerUrl;
  TMV_String m_modelDescription;
  TMV_String m_modelName;
  TMV_String m_modelNumber;
  TMV_String m_modelUrl;
  TMV_String m_serialNumber;
  TMV_String m_presentationUrl;
  TMV_String m_dlnaDocumentClass;
  TMV_String m_dlnaCapabilities;
  TMV_String m_aggregationFlags;
  TMV_String m_parentUuid;
  TMV_String m_uuid;
  TMV_HttpUrl m_descriptionUrl;
  TMV_HttpUrl m_urlBase;
  TMV_String m_deviceType;
  TMV_String m_friendlyName;
  TMV_TimeStamp m_leaseTime;
  TMV_TimeStamp m_leaseStamp;  // monotonic
  // See the class comment. Taken before a service's own lock, never while
  // one is held.
  mutable TMV_Mutex m_servicesLock;
  // Changed only under m_servicesLock (the pointers are owned); read
  // without it only through GetServices (see there).
  TMV_Array<FRW_Service*> m_services TMV_GUARDED_BY(m_servicesLock);
  TMV_Array<FRW_DeviceDataReference> m_embeddedDevices;
  TMV_Array<FRW_DeviceIcon> m_icons;
  TMV_IpAddress m_localAddress;
  TMV_String m_summary;  // ToText's cache
  uint32_t m_bootId = 0;
  uint32_t m_nextBootId = 0;
  uint32_t m_configId = 0;
};

// An embedded device whose UUID equals the text, letter case ignored.
class FRW_DeviceDataFinder {
 public:
  explicit FRW_DeviceDataFinder(const char* uuid) : m_uuid(uuid) {}
  virtual ~FRW_DeviceDataFinder() = default;
  bool operator()(const FRW_DeviceDataReference& device) const;

 private:
  TMV_String m_uuid;
};

// An embedded device whose type equals the text, letter case ignored.
class FRW_DeviceDataFinderByType {
 public:
  explicit FRW_DeviceDataFinderByType(const char* type) : m_type(type) {}
  virtual ~FRW_DeviceDataFinderByType() = default;
  bool operator()(const FRW_DeviceDataReference& device) const;

 private:
  TMV_String m_type;
};
