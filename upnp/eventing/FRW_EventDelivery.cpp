#include "upnp/eventing/FRW_EventDelivery.h"

#include "runtime/http/TMV_HttpMessage.h"
#include "runtime/http/TMV_HttpTlsConnector.h"
#include "runtime/net/TMV_Url.h"
#include "upnp/eventing/FRW_GenaConstants.h"

// ---- FRW_EventTargetConnector ----

TMV_Result FRW_EventTargetConnector::Connect(const TMV_HttpUrl& url, TMV_HttpClient& client,
                                             const TMV_HttpProxyAddress*, bool reuse,
                                             TMV_HttpClient::Connection*& connection) {
  connection = nullptr;
  if (url.GetSchemeId() != TMV_Uri::SCHEME_ID_HTTP) return TMV_ERROR_NOT_SUPPORTED;

  return TMV_HttpTlsConnector::ConnectTo(m_target, client, reuse, true, connection);
}

// ---- FRW_EventDeliveryTask ----

FRW_EventDeliveryTask::FRW_EventDeliveryTask(TMV_HttpRequest* request,
                                             const TMV_SocketAddress& target,
                                             const FRW_EventingConfig& config)
    : FRW_HttpClientSocketTask(request, true), m_connector(target) {
  TMV_HttpClientConfig client;
  client.connectionTimeoutMs = config.deliveryConnectMs;
  client.ioTimeoutMs = FRW_GENA_NOTIFY_IO_TIMEOUT_MS;
  client.nameResolutionTimeoutMs = FRW_GENA_NOTIFY_NAME_RESOLUTION_TIMEOUT_MS;
  client.redirectLimit = FRW_GENA_NOTIFY_REDIRECT_LIMIT;
  client.userAgent = FRW_GENA_USER_AGENT;
  // None of these can fail on a task that has not started: they only store.
  // The client holds each whole exchange to the deadline.
  (void)SetExchangeDeadline(config.deliveryDeadlineMs);
  (void)SetHttpClientConfig(client);
  (void)SetQueueBounds(FRW_GENA_MAX_PENDING_NOTIFIES, FRW_GENA_MAX_PENDING_BODY_BYTES);
  // Events go where the subscription was accepted, never by way of a proxy
  // the process may have been given for its other traffic.
  (void)GetHttpClient().SetProxySelector(nullptr);
  (void)GetHttpClient().SetConnector(config.connector != nullptr ? config.connector : &m_connector);
  GetHttpClient().SetAnswerWatch(&m_watch, config.answerWaitWhileQueuedMs);
}

TMV_Result FRW_EventDeliveryTask::ProcessResponse(TMV_Result result, const TMV_HttpRequest& request,
                                                  const TMV_HttpRequestContext& context,
                                                  TMV_HttpResponse* response) {
  const TMV_Result processed =
      FRW_HttpClientSocketTask::ProcessResponse(result, request, context, response);
  // The request went out whole; whether it was taken is not known.
  if (m_answerGivenUp.exchange(false) && TMV_Failed(processed)) return processed;
  if (TMV_Failed(processed)) {
    if (m_incomplete.fetch_add(1) + 1 >= FRW_GENA_MAX_INCOMPLETE_DELIVERIES) m_dead.store(true);
    return processed;
  }
  m_incomplete.store(0);
  // The receiver no longer knows the SID: nothing more will be taken.
  if (response != nullptr && response->GetStatusCode() == FRW_GENA_STATUS_PRECONDITION_FAILED) {
    m_dead.store(true);
  }
  return processed;
}
