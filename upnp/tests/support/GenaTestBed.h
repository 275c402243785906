// A service with eventing, its task manager and short eventing times, for
// the GENA tests: subscribe, renew, cancel and read back what a service
// holds, the way the device host would call it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpRequestContext.h"
#include "runtime/system/TMV_Mutex.h"
#include "runtime/tests/support/Wait.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_Service.h"
#include "upnp/core/FRW_TaskManager.h"
#include "upnp/eventing/FRW_EventSubscriber.h"
#include "upnp/eventing/FRW_EventingConfig.h"
#include "upnp/tests/support/EventingModel.h"

namespace quorbel_test {

// What a SUBSCRIBE, renewal or cancel answered.
struct GenaAnswer {
  TMV_Result result = TMV_FAILURE;
  int status = 0;
  std::string reason;
  std::string sid;      // "<none>" without the header
  std::string timeout;  // "<none>" without the header
};

inline std::string HeaderOf(const TMV_HttpResponse& response, const char* name) {
  const TMV_String* value = response.GetHeaders().GetHeaderValue(name);
  return value != nullptr ? value->GetChars() : "<none>";
}

inline GenaAnswer AnswerOf(TMV_Result result, const TMV_HttpResponse& response) {
  GenaAnswer answer;
  answer.result = result;
  answer.status = response.GetStatusCode();
  answer.reason = response.GetReasonPhrase().GetChars();
  answer.sid = HeaderOf(response, "SID");
  answer.timeout = HeaderOf(response, "TIMEOUT");
  return answer;
}

// The times every GENA test runs with: passes, grace and resolution short,
// so that a test takes milliseconds; deliveries long enough never to cut a
// working exchange short on a loaded machine, since a NOTIFY that fails is
// not sent again. Tests of failing deliveries shorten those themselves.
inline FRW_EventingConfig ShortEventingTimes() {
  FRW_EventingConfig config;
  config.passIntervalMs = 20;
  config.expiryGraceMs = 100;
  config.callbackResolutionMs = 300;
  config.deliveryDeadlineMs = 10000;
  config.deliveryConnectMs = 5000;
  return config;
}

class GenaTestBed {
 public:
  explicit GenaTestBed(std::unique_ptr<FRW_Service> service,
                       const FRW_EventingConfig& config = ShortEventingTimes())
      : m_manager(new FRW_TaskManager()), m_service(std::move(service)) {
    m_service->SetEventingConfig(config);
  }
  // The tasks go before the service they work on: the event task calls it,
  // and the subscribers' deliveries are joined as the service releases them.
  ~GenaTestBed() {
    EXPECT_EQ(TMV_SUCCESS, m_manager->StopAllTasks());
    m_service.reset();
  }

  FRW_Service& Service() { return *m_service; }
  const TMV_Reference<FRW_TaskManager>& Manager() { return m_manager; }

  // A SUBSCRIBE with the callback text, as if it came over the context,
  // with the default lease unless given. The initial event is released at
  // once unless asked not to.
  GenaAnswer Subscribe(const std::string& callback, const TMV_HttpRequestContext& context,
                       int32_t leaseSeconds = 1800, bool release = true) {
    TMV_HttpResponse response(200, "OK");
    const TMV_Result result = m_service->ProcessNewSubscription(
        m_manager, context, callback.c_str(), leaseSeconds, response);
    GenaAnswer answer = AnswerOf(result, response);
    if (TMV_Succeeded(result) && release) {
      EXPECT_EQ(TMV_SUCCESS, m_service->ReleaseInitialEvent(answer.sid.c_str()));
    }
    return answer;
  }
  GenaAnswer Renew(const std::string& sid, const TMV_HttpRequestContext& context,
                   int32_t leaseSeconds = 1800) {
    TMV_HttpResponse response(200, "OK");
    const TMV_Result result =
        m_service->ProcessRenewSubscription(context, sid.c_str(), leaseSeconds, response);
    return AnswerOf(result, response);
  }
  GenaAnswer Cancel(const std::string& sid, const TMV_HttpRequestContext& context) {
    TMV_HttpResponse response(200, "OK");
    const TMV_Result result = m_service->ProcessCancelSubscription(context, sid.c_str(), response);
    return AnswerOf(result, response);
  }

  int SubscriberCount() {
    TMV_MutexLocker lock(m_service->GetLock());
    return m_service->GetSubscriberCount();
  }
  bool HasSubscriber(const std::string& sid) {
    TMV_MutexLocker lock(m_service->GetLock());
    TMV_Reference<FRW_EventSubscriber> found;
    return TMV_Succeeded(m_service->FindSubscriber(sid.c_str(), found));
  }
  // Runs the function on the subscriber under the service's lock.
  template <typename Function>
  void WithSubscriber(const std::string& sid, Function&& function) {
    TMV_MutexLocker lock(m_service->GetLock());
    TMV_Reference<FRW_EventSubscriber> found;
    ASSERT_EQ(TMV_SUCCESS, m_service->FindSubscriber(sid.c_str(), found));
    function(*found);
  }

  // Names queued for publication, under the lock.
  std::vector<std::string> QueuedEvented() {
    TMV_MutexLocker lock(m_service->GetLock());
    std::vector<std::string> names;
    for (const FRW_StateVariable* variable : m_service->GetChangedEventedVariables()) {
      names.push_back(variable->GetName().GetChars());
    }
    return names;
  }
  std::vector<std::string> QueuedMembers() {
    TMV_MutexLocker lock(m_service->GetLock());
    std::vector<std::string> names;
    for (const FRW_StateVariable* variable : m_service->GetChangedLastChangeMembers()) {
      names.push_back(variable->GetName().GetChars());
    }
    return names;
  }
  std::string ValueOf(const char* name) {
    TMV_String value;
    EXPECT_EQ(TMV_SUCCESS, m_service->FindStateVariable(name)->CopyValue(value));
    return value.GetChars();
  }

 private:
  TMV_Reference<FRW_TaskManager> m_manager;
  std::unique_ptr<FRW_Service> m_service;
};

// The callback text of one URL.
inline std::string Callback(const std::string& url) { return "<" + url + ">"; }

// Whether the text is "uuid:" and a lower-case 8-4-4-4-12 UUID.
inline bool IsSid(const std::string& sid) {
  if (sid.size() != 41 || sid.compare(0, 5, "uuid:") != 0) return false;
  for (size_t i = 5; i < sid.size(); ++i) {
    const size_t at = i - 5;
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    const char c = sid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quorbel_test
