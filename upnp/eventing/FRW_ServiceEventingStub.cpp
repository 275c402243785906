// TO BE REMOVED AT MERGE: stands in for the eventing side of FRW_Service
// (upnp/eventing/), which implements ReleaseSubscribers for real. Until
// then a service has no subscribers, so there is nothing to release.
#include "upnp/core/FRW_Service.h"

void FRW_Service::ReleaseSubscribers() {}
