#include "upnp/core/FRW_DeviceData.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/net/TMV_NetworkInterface.h"
#include "runtime/system/TMV_System.h"
#include "runtime/xml/TMV_XmlParser.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_StackDefaults.h"
#include "upnp/core/FRW_XmlUtil.h"

namespace {

constexpr const char* kDefaultManufacturer = "Brackenmoor LLC";
// No web address is published for the maker; an empty "manufacturerURL" is
// written rather than one that might lead somewhere else.
constexpr const char* kDefaultManufacturerUrl = "";
// A lease must be longer than this to be kept.
constexpr int64_t kShortestLeaseNs = 9999999999LL;
constexpr uint32_t kConfigIdMask = 0xFFFFFF;

// An element with the prefix that declares the prefix itself and holds the
// text, as the DLNA and Sony extensions are written; none for an empty
// text. The extensions are optional to a control point, which can use the
// description without them, so a failure leaves the element out and does
// not end the document.
void AppendExtension(TMV_XmlElementNode& parent, const char* prefix, const char* uri,
                     const char* tag, const TMV_String& text) {
  if (text.IsEmpty()) return;
  std::unique_ptr<TMV_XmlElementNode> child(new TMV_XmlElementNode(prefix, tag));
  TMV_Result result = child->SetNamespaceUri(prefix, uri);
  if (TMV_Succeeded(result)) result = child->AddText(text.GetChars());
  if (TMV_Succeeded(result)) result = parent.AddChild(child.get());
  if (TMV_Succeeded(result)) (void)child.release();  // the parent owns it now
}

// The text of the element's child in the element's own namespace (cut to
// FRW_XmlUtil::MAX_TEXT_LENGTH) into the field; a missing child empties it.
void ReadChildText(const TMV_XmlElementNode& element, const char* tag, TMV_String& field) {
  // ChildText empties the field first, so a missing child leaves it empty,
  // which is what the reader wants for an optional element.
  (void)FRW_XmlUtil::ChildText(&element, tag, field, "");
}

// The text of the element's child in the element's own namespace, whole:
// FRW_XmlUtil::ChildText's result (TMV_FAILURE without such a child), or
// TMV_ERROR_OUT_OF_RANGE with the text empty when it is longer than
// FRW_XmlUtil::MAX_TEXT_LENGTH. For URLs and the UDN: cut short they name
// another resource or device, so they are refused rather than cut as free
// texts are.
TMV_Result ChildTextWhole(const TMV_XmlElementNode& element, const char* tag, TMV_String& text) {
  // One character past the limit is enough to know the text is too long.
  const TMV_Result result =
      FRW_XmlUtil::ChildText(&element, tag, text, "", FRW_XmlUtil::MAX_TEXT_LENGTH + 1);
  if (TMV_Failed(result) || text.GetLength() <= FRW_XmlUtil::MAX_TEXT_LENGTH) return result;
  text.Clear();
  return TMV_ERROR_OUT_OF_RANGE;
}

// ReadChildText for a URL: a missing child empties the field; a URL too
// long to take whole fails with TMV_ERROR_OUT_OF_RANGE.
TMV_Result ReadChildUrl(const TMV_XmlElementNode& element, const char* tag, TMV_String& field) {
  const TMV_Result result = ChildTextWhole(element, tag, field);
  // Any other failure is a missing child, read as empty like any text.
  return result == TMV_ERROR_OUT_OF_RANGE ? result : TMV_SUCCESS;
}

// A number written leniently: leading blanks, digits up to the first other
// character; anything else reads as 0.
int32_t ReadChildInteger(const TMV_XmlElementNode& element, const char* tag) {
  TMV_String text;
  ReadChildText(element, tag, text);
  int32_t value = 0;
  return TMV_Succeeded(text.ToInteger32(value, true)) ? value : 0;
}

TMV_Array<TMV_XmlElementNode*> ChildElements(const TMV_XmlElementNode& element, const char* tag) {
  TMV_Array<TMV_XmlElementNode*> children;
  // Fails only for a null element; an array that cannot grow throws.
  (void)FRW_XmlUtil::ChildElements(&element, children, tag, "");
  return children;
}

// The URL host text of an address, with an IPv6 zone as the scope id.
TMV_String UrlHost(const TMV_IpAddress& address) {
  if (!address.IsIpv6()) return address.ToString();
  TMV_String host = "[" + address.ToString();
  if (address.GetScopeId() != 0) {
    host = host + "%25" + TMV_String::FromUnsignedInteger(address.GetScopeId());
  }
  return host + "]";
}

}  // namespace

// ---- Construction and identity ----

FRW_DeviceData::FRW_DeviceData(const TMV_HttpUrl& descriptionUrl, const char* uuid,
                               TMV_TimeStamp leaseTime, const char* deviceType,
                               const char* friendlyName)
    : m_manufacturer(kDefaultManufacturer),
      m_manufacturerUrl(kDefaultManufacturerUrl),
      m_uuid(uuid),
      m_descriptionUrl(descriptionUrl),
      m_deviceType(deviceType),
      m_friendlyName(friendlyName) {
  if (m_uuid.IsEmpty()) {
    // A failing random source leaves the UUID empty, which the device host
    // refuses to start: better no device than one with a guessable id.
    (void)GenerateUuid(m_uuid);
  }
  SetLeaseTime(leaseTime, TMV_TimeStamp());
  // A description URL whose path has no "/" keeps the base path "/".
  (void)SetUrlBase(m_descriptionUrl);
  RenewConfigId();
}

FRW_DeviceData::~FRW_DeviceData() { ReleaseAll(); }

TMV_Result FRW_DeviceData::GenerateUuid(TMV_String& uuid) {
  uuid.Clear();
  uint8_t bytes[16];
  const TMV_Result result = TMV_System::GetRandomBytes(bytes, sizeof(bytes));
  if (TMV_Failed(result)) return result;
  static const char kDigits[] = "0123456789abcdef";
  char text[36];
  uint32_t length = 0;
  for (uint32_t digit = 0; digit < 32; ++digit) {
    const uint8_t byte = bytes[digit / 2];
    text[length++] = kDigits[digit % 2 == 0 ? byte >> 4 : byte & 15];
    if (digit == 7 || digit == 11 || digit == 15 || digit == 19) text[length++] = '-';
  }
  return uuid.Assign(text, length);
}

void FRW_DeviceData::SetLeaseTime(TMV_TimeStamp lease, TMV_TimeStamp stamp) {
  m_leaseTime = lease.ToNanoseconds() > kShortestLeaseNs
                    ? lease
                    : *FRW_StackDefaults::GetInstance().GetDefaultDeviceLease();
  if (stamp.ToNanoseconds() / 1000000000 == 0) {
    // A failing clock gives 0: the stamp is then the clock's origin, which
    // only makes the lease look older than it is.
    (void)TMV_System::GetMonotonicTimeStamp(stamp);
  }
  m_leaseStamp = stamp;
}

uint32_t FRW_DeviceData::GenerateNextBootId() const {
  TMV_TimeStamp now;
  // The wall clock, not the monotonic one: a boot id must grow across
  // reboots too. A failing clock gives 0, and then present + 1.
  (void)TMV_System::GetCurrentTimeStamp(now);
  return NextBootId(m_bootId, now.ToNanoseconds() / 1000000000);
}

uint32_t FRW_DeviceData::NextBootId(uint32_t present, int64_t nowSeconds) {
  // At the largest id there is nowhere to go; it stays rather than wrap to
  // a smaller one.
  const uint32_t next = present == UINT32_MAX ? UINT32_MAX : present + 1;
  if (nowSeconds <= static_cast<int64_t>(next)) return next;
  return nowSeconds > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX
                                                       : static_cast<uint32_t>(nowSeconds);
}

void FRW_DeviceData::RenewConfigId() {
  uint32_t value = static_cast<uint32_t>(TMV_System::GetRandomInteger()) & kConfigIdMask;
  if (value == m_configId) value = value == 0 ? 1 : value - 1;
  m_configId = value;
}

const TMV_String& FRW_DeviceData::ToText() {
  m_summary = "Device GUID: " + m_uuid + "Device Type: " + m_deviceType +
              "Device Base Url: " + m_urlBase.ToString() +
              "Device Friendly Name: " + m_friendlyName;
  return m_summary;
}

// ---- Texts ----

TMV_Result FRW_DeviceData::SetDescriptionFields(const char* friendlyName, const char* manufacturer,
                                                const char* manufacturerUrl,
                                                const char* modelDescription, const char* modelName,
                                                const char* modelNumber, const char* modelUrl,
                                                const char* serialNumber) {
  const std::pair<const char*, TMV_String*> fields[] = {
      {friendlyName, &m_friendlyName},
      {manufacturer, &m_manufacturer},
      {manufacturerUrl, &m_manufacturerUrl},
      {modelDescription, &m_modelDescription},
      {modelName, &m_modelName},
      {modelNumber, &m_modelNumber},
      {modelUrl, &m_modelUrl},
      {serialNumber, &m_serialNumber},
  };
  for (const auto& field : fields) {
    if (field.first == nullptr || field.first[0] == '\0') continue;
    const TMV_Result result = field.second->Assign(field.first);
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::SetFriendlyName(const char* friendlyName) {
  if (friendlyName == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return m_friendlyName.Assign(friendlyName);
}

TMV_Result FRW_DeviceData::SetServerHeader(const char* serverHeader) {
  return m_serverHeader.Assign(serverHeader);
}

TMV_String FRW_DeviceData::GetServerHeader() const {
  return m_serverHeader.IsEmpty() ? TMV_String(FRW_DEFAULT_USER_AGENT) : m_serverHeader;
}

// ---- URLs ----

TMV_Result FRW_DeviceData::SetUrlBase(const TMV_HttpUrl& url) {
  m_urlBase.SetScheme(url.GetScheme().GetChars());
  if (url.GetPort() != 0) m_urlBase.SetPort(url.GetPort());
  if (!url.GetHost().IsEmpty()) {
    TMV_String host = url.GetHost();
    if (url.IsHostIpv6()) {
      // The stored zone delimiter is a bare "%"; SetHost reads the URL form.
      TMV_Result result = host.Replace("%", "%25");
      if (TMV_Failed(result)) return result;
      host = "[" + host + "]";
    }
    const TMV_Result result = m_urlBase.SetHost(host.GetChars());
    if (TMV_Failed(result)) return TMV_FAILURE;
  }
  TMV_String path = url.GetPath();
  if (!path.EndsWith("/")) {
    const int32_t slash = path.ReverseFind('/');
    if (slash < 0) return TMV_FAILURE;
    path = path.SubString(0, static_cast<size_t>(slash) + 1);
  }
  const TMV_Result result = m_urlBase.SetPath(path.GetChars(), true);
  return TMV_Succeeded(result) ? TMV_SUCCESS : TMV_FAILURE;
}

TMV_Result FRW_DeviceData::SetDescriptionUrl(const TMV_HttpUrl& url) {
  if (TMV_Failed(SetUrlBase(url))) return TMV_FAILURE;
  m_descriptionUrl = url;
  return TMV_SUCCESS;
}

TMV_String FRW_DeviceData::GetDescriptionUrl(const char* host) const {
  if (host == nullptr) return m_descriptionUrl.ToString(true);
  TMV_HttpUrl url(m_descriptionUrl);
  // A host text the URL cannot take leaves the URL's own host.
  (void)url.SetHost(host);
  return url.ToString(true);
}

TMV_String FRW_DeviceData::GetDescriptionUrlForAddress(const TMV_IpAddress& address) const {
  TMV_String host = address.ToString();
  if (address.IsIpv6()) {
    host = "[" + host;
    if (address.GetScopeId() != 0) {
      // A zone in a URL is written with its "%" encoded (RFC 6874).
      const TMV_String name = TMV_NetworkInterface::GetNameOfIndex(address.GetScopeId());
      host = host + "%25" +
             (name.IsEmpty() ? TMV_String::FromUnsignedInteger(address.GetScopeId()) : name);
    }
    host = host + "]";
  }
  return "http://" + host + ":" + TMV_String::FromUnsignedInteger(m_descriptionUrl.GetPort()) +
         m_descriptionUrl.GetPath();
}

TMV_HttpUrl FRW_DeviceData::MakeAbsoluteUrl(const char* text) const {
  if (text == nullptr) text = "";
  if (TMV_String::CompareTextsN(text, "http://", 7) == 0) return TMV_HttpUrl(text);
  TMV_HttpUrl url(m_urlBase);
  const TMV_String relative = text[0] == '/' ? TMV_String(text) : m_urlBase.GetPath() + text;
  // Fails only for a null text or one longer than a string can hold.
  (void)url.SetPathPlus(relative.GetChars());
  return url;
}

TMV_String FRW_DeviceData::GetIconUrl(const char* mimeType, int32_t maxSize,
                                      int32_t maxDepth) const {
  FRW_DeviceIcon best;
  for (const FRW_DeviceIcon& icon : m_icons) {
    if (mimeType != nullptr && icon.GetMimeType() != mimeType) continue;
    if (maxSize != 0 && (icon.GetWidth() > maxSize || icon.GetHeight() > maxSize)) continue;
    if (maxDepth != 0 && icon.GetDepth() > maxDepth) continue;
    if (icon.GetUrl().IsEmpty()) continue;
    if (best.GetWidth() > icon.GetWidth() || best.GetHeight() > icon.GetHeight()) continue;
    if ((icon.GetWidth() == best.GetWidth() || icon.GetHeight() == best.GetHeight()) &&
        best.GetDepth() >= icon.GetDepth()) {
      continue;
    }
    best = icon;
  }
  if (best.GetUrl().IsEmpty()) return TMV_String();
  return MakeAbsoluteUrl(best.GetUrl().GetChars()).ToString(true);
}

// ---- Contents ----

TMV_Result FRW_DeviceData::AddService(FRW_Service* service) {
  if (service == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  // The stored URLs are checked as well as the request strings: an empty
  // stored URL resolves to the URL base's path, which is never empty.
  if (service->GetServiceType().IsEmpty() || service->GetServiceId().IsEmpty() ||
      service->GetStoredScpdUrl().IsEmpty() || service->GetStoredControlUrl().IsEmpty() ||
      service->GetStoredEventSubUrl().IsEmpty() || service->GetScpdUrl(false).IsEmpty() ||
      service->GetControlUrl(false).IsEmpty() || service->GetEventSubUrl(false).IsEmpty()) {
    return TMV_ERROR_INVALID_PARAMETERS;
  }
  TMV_Result result;
  {
    TMV_MutexLocker locker(m_servicesLock);
    result = m_services.Add(service);
  }
  if (TMV_Failed(result)) return result;
  RenewConfigId();
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::RemoveService(FRW_Service* service) {
  TMV_MutexLocker locker(m_servicesLock);
  for (uint32_t i = 0; i < m_services.GetItemCount(); ++i) {
    if (m_services[i] != service) continue;
    RenewConfigId();
    return m_services.Erase(i);
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

TMV_Result FRW_DeviceData::AddEmbeddedDevice(const FRW_DeviceDataReference& device) {
  if (device.IsNull()) return TMV_ERROR_INVALID_PARAMETERS;
  RenewConfigId();
  device->m_parentUuid = m_uuid;
  return m_embeddedDevices.Add(device);
}

TMV_Result FRW_DeviceData::RemoveEmbeddedDevice(const FRW_DeviceDataReference& device) {
  for (uint32_t i = 0; i < m_embeddedDevices.GetItemCount(); ++i) {
    if (m_embeddedDevices[i] != device) continue;
    RenewConfigId();
    return m_embeddedDevices.Erase(i);
  }
  return TMV_ERROR_NO_SUCH_ITEM;
}

void FRW_DeviceData::ReleaseContents() { ReleaseAll(); }

void FRW_DeviceData::ReleaseAll() {
  TMV_Array<FRW_Service*> services;
  {
    TMV_MutexLocker locker(m_servicesLock);
    services.Swap(m_services);
  }
  for (FRW_Service* service : services) delete service;
  m_embeddedDevices.Clear();
  m_icons.Clear();
}

// ---- Description document ----

TMV_Result FRW_DeviceData::GetDescription(TMV_String& description) const {
  TMV_XmlElementNode root(nullptr, "root");
  TMV_Result result = root.SetNamespaceUri(nullptr, FRW_DEVICE_NAMESPACE);
  if (TMV_Succeeded(result)) result = root.SetNamespaceUri("dlna", FRW_DLNA_DEVICE_NAMESPACE);
  if (TMV_Succeeded(result)) {
    result = root.SetAttribute("configId", TMV_String::FromUnsignedInteger(m_configId).GetChars());
  }
  TMV_XmlElementNode* specVersion = nullptr;
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendElement(&root, "specVersion", specVersion);
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendTextChild(specVersion, "major", "1");
  if (TMV_Succeeded(result)) result = FRW_XmlUtil::AppendTextChild(specVersion, "minor", "1");
  if (TMV_Succeeded(result)) result = AddDeviceElement(&root);
  if (TMV_Failed(result)) return result;

  TMV_String document;
  result = FRW_XmlUtil::WriteToText(&root, document, true, 2);
  if (TMV_Failed(result)) return result;
  description = std::move(document);
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::AddDeviceElement(TMV_XmlElementNode* parent,
                                            TMV_XmlElementNode** element) const {
  if (element != nullptr) *element = nullptr;
  if (parent == nullptr) return TMV_FAILURE;
  TMV_XmlElementNode* device = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(parent, "device", device);
  if (TMV_Failed(result)) return result;
  if (element != nullptr) *element = device;

  result = AddTextElements(*device);
  if (TMV_Succeeded(result)) result = AddExtraElements(device);
  if (TMV_Failed(result)) return result;
  AppendExtension(*device, "dlna", FRW_DLNA_DEVICE_NAMESPACE, "X_DLNADOC", m_dlnaDocumentClass);
  AppendExtension(*device, "dlna", FRW_DLNA_DEVICE_NAMESPACE, "X_DLNACAP", m_dlnaCapabilities);
  result = AddIconList(*device);
  if (TMV_Succeeded(result)) result = AddServiceList(*device);
  if (TMV_Failed(result)) return result;
  AppendExtension(*device, "av", FRW_SONY_AV_NAMESPACE, "aggregationFlags", m_aggregationFlags);
  return AddDeviceList(*device);
}

TMV_Result FRW_DeviceData::AddTextElements(TMV_XmlElementNode& device) const {
  struct Text {
    const char* tag;
    const TMV_String& text;
    bool always;  // written also when empty
  };
  const TMV_String udn = "uuid:" + m_uuid;
  const Text texts[] = {
      {"deviceType", m_deviceType, true},
      {"friendlyName", m_friendlyName, true},
      {"manufacturer", m_manufacturer, true},
      {"manufacturerURL", m_manufacturerUrl, true},
      {"modelDescription", m_modelDescription, true},
      {"modelName", m_modelName, true},
      {"modelNumber", m_modelNumber, false},
      {"serialNumber", m_serialNumber, false},
      {"modelURL", m_modelUrl, true},
      {"UDN", udn, true},
      {"presentationURL", m_presentationUrl, false},
  };
  for (const Text& text : texts) {
    if (!text.always && text.text.IsEmpty()) continue;
    const TMV_Result result = FRW_XmlUtil::AppendTextChild(&device, text.tag, text.text.GetChars());
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::AddIconList(TMV_XmlElementNode& device) const {
  if (m_icons.GetItemCount() == 0) return TMV_SUCCESS;
  TMV_XmlElementNode* iconList = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(&device, "iconList", iconList);
  for (uint32_t i = 0; TMV_Succeeded(result) && i < m_icons.GetItemCount(); ++i) {
    const FRW_DeviceIcon& icon = m_icons[i];
    TMV_XmlElementNode* iconElement = nullptr;
    result = FRW_XmlUtil::AppendElement(iconList, "icon", iconElement);
    if (TMV_Succeeded(result)) {
      result = FRW_XmlUtil::AppendTextChild(iconElement, "mimetype", icon.GetMimeType().GetChars());
    }
    const std::pair<const char*, int32_t> numbers[] = {
        {"width", icon.GetWidth()}, {"height", icon.GetHeight()}, {"depth", icon.GetDepth()}};
    for (const auto& number : numbers) {
      if (TMV_Failed(result)) break;
      result = FRW_XmlUtil::AppendTextChild(iconElement, number.first,
                                            TMV_String::FromInteger(number.second).GetChars());
    }
    if (TMV_Succeeded(result)) {
      result = FRW_XmlUtil::AppendTextChild(iconElement, "url", icon.GetUrl().GetChars());
    }
  }
  return result;
}

TMV_Result FRW_DeviceData::AddServiceList(TMV_XmlElementNode& device) const {
  TMV_XmlElementNode* serviceList = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(&device, "serviceList", serviceList);
  const TMV_Array<FRW_Service*>& services = GetServices();
  for (uint32_t i = 0; TMV_Succeeded(result) && i < services.GetItemCount(); ++i) {
    result = services[i]->AddServiceElement(serviceList);
  }
  return result;
}

TMV_Result FRW_DeviceData::AddDeviceList(TMV_XmlElementNode& device) const {
  if (m_embeddedDevices.GetItemCount() == 0) return TMV_SUCCESS;
  TMV_XmlElementNode* deviceList = nullptr;
  TMV_Result result = FRW_XmlUtil::AppendElement(&device, "deviceList", deviceList);
  for (uint32_t i = 0; TMV_Succeeded(result) && i < m_embeddedDevices.GetItemCount(); ++i) {
    result = m_embeddedDevices[i]->AddDeviceElement(deviceList);
  }
  return result;
}

TMV_Result FRW_DeviceData::AddExtraElements(TMV_XmlElementNode* /*deviceElement*/) const {
  return TMV_SUCCESS;
}

// ---- Description reader ----

TMV_Result FRW_DeviceData::SetDescription(FRW_DeviceDataReference& device, TMV_TimeStamp lease,
                                          const TMV_HttpUrl& descriptionUrl,
                                          const char* description,
                                          const TMV_HttpRequestContext& context) {
  if (description == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  TMV_XmlParser parser(true);
  TMV_XmlElementNode* parsed = nullptr;
  TMV_Result result = parser.Parse(description, parsed);
  const std::unique_ptr<TMV_XmlElementNode> root(parsed);
  if (TMV_Failed(result)) return result;
  if (root == nullptr) return TMV_FAILURE;

  if (device.IsNull()) device = new FRW_DeviceData(descriptionUrl, nullptr, lease, "", "");
  const TMV_String* rootNamespace = root->GetNamespace();
  if (root->GetTag() != "root" || rootNamespace == nullptr ||
      *rootNamespace != FRW_DEVICE_NAMESPACE) {
    return TMV_SUCCESS;
  }

  TMV_String base;
  TMV_HttpUrl baseUrl;
  result = ChildTextWhole(*root, "URLBase", base);
  if (result == TMV_ERROR_OUT_OF_RANGE) return result;
  if (TMV_Succeeded(result)) baseUrl = TMV_HttpUrl(base.GetChars());
  if (baseUrl.IsValid()) {
    // A device behind a careless stack names itself by its loopback name;
    // the peer is reached at the address the document came from.
    if (baseUrl.GetHost().Compare("localhost", true) == 0 || baseUrl.GetHost() == "127.0.0.1") {
      // Fails only on texts UrlHost never writes.
      (void)baseUrl.SetHost(UrlHost(context.GetRemoteAddress().GetIpAddress()).GetChars());
    }
    // A base path without "/" keeps the present one.
    (void)device->SetUrlBase(baseUrl);
  } else {
    // No usable URLBase: relative URLs are resolved against the document's
    // own URL.
    (void)device->SetUrlBase(descriptionUrl);
  }

  result = device->SetDescriptionDevice(FRW_XmlUtil::GetChild(root.get(), "device", ""), context);
  if (TMV_Failed(result)) return result;

  TMV_String configId;
  uint32_t value = 0;
  device->m_configId =
      TMV_Succeeded(FRW_XmlUtil::AttributeValue(root.get(), "configId", configId, "")) &&
              TMV_Succeeded(configId.ToInteger32U(value))
          ? value
          : 0;
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::SetDescriptionDevice(const TMV_XmlElementNode* deviceElement,
                                                const TMV_HttpRequestContext& context) {
  if (deviceElement == nullptr) return TMV_FAILURE;
  m_localAddress = context.GetLocalAddress().GetIpAddress();
  TMV_String udn;
  const TMV_Result read = ChildTextWhole(*deviceElement, "UDN", udn);
  if (TMV_Failed(read)) return read;
  m_uuid = udn.StartsWith("uuid:") ? udn.SubString(5) : udn;

  const std::pair<const char*, TMV_String*> texts[] = {
      {"deviceType", &m_deviceType},     {"friendlyName", &m_friendlyName},
      {"manufacturer", &m_manufacturer}, {"modelDescription", &m_modelDescription},
      {"modelName", &m_modelName},       {"modelNumber", &m_modelNumber},
      {"serialNumber", &m_serialNumber},
  };
  for (const auto& text : texts) ReadChildText(*deviceElement, text.first, *text.second);
  const std::pair<const char*, TMV_String*> urls[] = {
      {"manufacturerURL", &m_manufacturerUrl},
      {"modelURL", &m_modelUrl},
      {"presentationURL", &m_presentationUrl},
  };
  for (const auto& url : urls) {
    const TMV_Result result = ReadChildUrl(*deviceElement, url.first, *url.second);
    if (TMV_Failed(result)) return result;
  }

  TMV_Result result = ReadIcons(*deviceElement);
  if (TMV_Succeeded(result)) result = ReadServices(*deviceElement);
  if (TMV_Succeeded(result)) result = ReadEmbeddedDevices(*deviceElement, context);
  return result;
}

TMV_Result FRW_DeviceData::ReadIcons(const TMV_XmlElementNode& deviceElement) {
  const TMV_XmlElementNode* list = FRW_XmlUtil::GetChild(&deviceElement, "iconList", "");
  if (list == nullptr) return TMV_SUCCESS;
  for (const TMV_XmlElementNode* element : ChildElements(*list, "icon")) {
    TMV_String mimeType;
    TMV_String url;
    ReadChildText(*element, "mimetype", mimeType);
    TMV_Result result = ReadChildUrl(*element, "url", url);
    if (TMV_Succeeded(result)) {
      result = m_icons.Add(FRW_DeviceIcon(mimeType.GetChars(), ReadChildInteger(*element, "width"),
                                          ReadChildInteger(*element, "height"),
                                          ReadChildInteger(*element, "depth"), url.GetChars()));
    }
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::ReadServices(const TMV_XmlElementNode& deviceElement) {
  const TMV_XmlElementNode* list = FRW_XmlUtil::GetChild(&deviceElement, "serviceList", "");
  if (list == nullptr) return TMV_SUCCESS;
  for (const TMV_XmlElementNode* element : ChildElements(*list, "service")) {
    TMV_String type;
    TMV_String id;
    TMV_String url;
    ReadChildText(*element, "serviceType", type);
    ReadChildText(*element, "serviceId", id);
    std::unique_ptr<FRW_Service> service(
        new FRW_Service(this, type.GetChars(), id.GetChars(), nullptr, nullptr));
    TMV_Result result = ReadChildUrl(*element, "SCPDURL", url);
    if (TMV_Succeeded(result)) result = service->SetScpdUrl(url.GetChars());
    if (TMV_Succeeded(result)) result = ReadChildUrl(*element, "controlURL", url);
    if (TMV_Succeeded(result)) result = service->SetControlUrl(url.GetChars());
    if (TMV_Succeeded(result)) result = ReadChildUrl(*element, "eventSubURL", url);
    if (TMV_Succeeded(result)) result = service->SetEventSubUrl(url.GetChars());
    if (TMV_Succeeded(result)) result = AddService(service.get());
    if (TMV_Failed(result)) return result;
    (void)service.release();  // the device owns it now
  }
  return TMV_SUCCESS;
}

TMV_Result FRW_DeviceData::ReadEmbeddedDevices(const TMV_XmlElementNode& deviceElement,
                                               const TMV_HttpRequestContext& context) {
  const TMV_XmlElementNode* list = FRW_XmlUtil::GetChild(&deviceElement, "deviceList", "");
  if (list == nullptr) return TMV_SUCCESS;
  for (const TMV_XmlElementNode* element : ChildElements(*list, "device")) {
    // The UDN read below replaces the drawn UUID.
    FRW_DeviceDataReference embedded(
        new FRW_DeviceData(m_descriptionUrl, nullptr, m_leaseTime, "", ""));
    // The document has one URL base, which the embedded devices' relative
    // URLs are resolved against too.
    embedded->m_urlBase = m_urlBase;
    TMV_Result result = embedded->SetDescriptionDevice(element, context);
    if (TMV_Succeeded(result)) result = AddEmbeddedDevice(embedded);
    if (TMV_Failed(result)) return result;
  }
  return TMV_SUCCESS;
}

// ---- Finders ----

TMV_Result FRW_DeviceData::FindServiceByType(const char* type, FRW_Service*& service) const {
  return GetServices().Find(FRW_ServiceTypeFinder(type), service);
}

TMV_Result FRW_DeviceData::FindServiceById(const char* id, FRW_Service*& service) const {
  return GetServices().Find(FRW_ServiceIDFinder(id), service);
}

TMV_Result FRW_DeviceData::FindServiceByName(const char* name, FRW_Service*& service) const {
  return GetServices().Find(FRW_ServiceNameFinder(name), service);
}

template <typename Finder>
TMV_Result FRW_DeviceData::FindServiceByUrl(const Finder& finder, FRW_Service*& service,
                                            bool recursive) const {
  if (TMV_Succeeded(GetServices().Find(finder, service))) return TMV_SUCCESS;
  if (!recursive) return TMV_FAILURE;
  for (const FRW_DeviceDataReference& embedded : m_embeddedDevices) {
    if (TMV_Succeeded(embedded->FindServiceByUrl(finder, service, true))) return TMV_SUCCESS;
  }
  return TMV_FAILURE;
}

TMV_Result FRW_DeviceData::FindServiceBySCPDURL(const char* url, FRW_Service*& service,
                                                bool recursive) const {
  return FindServiceByUrl(FRW_ServiceSCPDURLFinder(url), service, recursive);
}

TMV_Result FRW_DeviceData::FindServiceByControlURL(const char* url, FRW_Service*& service,
                                                   bool recursive) const {
  return FindServiceByUrl(FRW_ServiceControlURLFinder(url), service, recursive);
}

TMV_Result FRW_DeviceData::FindServiceByEventSubURL(const char* url, FRW_Service*& service,
                                                    bool recursive) const {
  return FindServiceByUrl(FRW_ServiceEventSubURLFinder(url), service, recursive);
}

template <typename Finder>
TMV_Result FRW_DeviceData::FindEmbeddedDevice(const Finder& finder,
                                              FRW_DeviceDataReference& device) const {
  if (TMV_Succeeded(m_embeddedDevices.Find(finder, device))) return TMV_SUCCESS;
  for (const FRW_DeviceDataReference& embedded : m_embeddedDevices) {
    if (TMV_Succeeded(embedded->FindEmbeddedDevice(finder, device))) return TMV_SUCCESS;
  }
  return TMV_FAILURE;
}

TMV_Result FRW_DeviceData::FindEmbeddedDeviceByUuid(const char* uuid,
                                                    FRW_DeviceDataReference& device) const {
  return FindEmbeddedDevice(FRW_DeviceDataFinder(uuid), device);
}

TMV_Result FRW_DeviceData::FindEmbeddedDeviceByType(const char* type,
                                                    FRW_DeviceDataReference& device) const {
  return FindEmbeddedDevice(FRW_DeviceDataFinderByType(type), device);
}

bool FRW_DeviceDataFinder::operator()(const FRW_DeviceDataReference& device) const {
  return !device.IsNull() && device->GetUuid().Compare(m_uuid, true) == 0;
}

bool FRW_DeviceDataFinderByType::operator()(const FRW_DeviceDataReference& device) const {
  return !device.IsNull() && device->GetType().Compare(m_type, true) == 0;
}
