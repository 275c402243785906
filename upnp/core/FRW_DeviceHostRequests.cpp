// Request routing, control and eventing requests of the device host.
//
// Stand-ins that answer every request with 404 until the routing is built
// in this file; OnAction is already what a device without actions does.
#include "upnp/core/FRW_DeviceHost.h"

TMV_Result FRW_DeviceHost::SetupResponse(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  return ServeOtherGet(request, context, response);
}

TMV_Result FRW_DeviceHost::OnAction(const TMV_Reference<FRW_Action>& action,
                                    FRW_HttpRequestContext& context) {
  (void)context;
  if (!action.IsNull()) (void)action->SetError(401, "Invalid Action");  // always 0
  return TMV_FAILURE;
}

TMV_Result FRW_DeviceHost::ServeDescription(TMV_HttpRequest& request,
                                            const TMV_HttpRequestContext& context,
                                            TMV_HttpResponse& response) {
  return ServeOtherGet(request, context, response);
}

TMV_Result FRW_DeviceHost::ServeScpd(FRW_Service* service, TMV_HttpRequest& request,
                                     const TMV_HttpRequestContext& context,
                                     TMV_HttpResponse& response) {
  if (service == nullptr) return TMV_ERROR_INVALID_PARAMETERS;
  return ServeOtherGet(request, context, response);
}

TMV_Result FRW_DeviceHost::ServeOtherGet(TMV_HttpRequest& request,
                                         const TMV_HttpRequestContext& context,
                                         TMV_HttpResponse& response) {
  (void)request;
  (void)context;
  (void)response;
  return TMV_ERROR_NO_SUCH_ITEM;
}

TMV_Result FRW_DeviceHost::HandleControlRequest(TMV_HttpRequest& request,
                                                const TMV_HttpRequestContext& context,
                                                TMV_HttpResponse& response) {
  return ServeOtherGet(request, context, response);
}

TMV_Result FRW_DeviceHost::HandleEventRequest(TMV_HttpRequest& request,
                                              const TMV_HttpRequestContext& context,
                                              TMV_HttpResponse& response) {
  return ServeOtherGet(request, context, response);
}
