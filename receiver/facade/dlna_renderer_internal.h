// The record behind the facade's handle, for the facade itself and for the
// tests, fuzz targets and benchmarks that reach past the flat functions.
#pragma once

#include "receiver/facade/dlna_renderer.h"
#include "receiver/renderer/FRW_MediaRenderer.h"
#include "runtime/text/TMV_Reference.h"
#include "upnp/core/FRW_DeviceHost.h"
#include "upnp/core/FRW_UPnPController.h"

// Written by dlna_create, dlna_start and dlna_destroy on the application's
// main thread; the pushes only read the pointers.
struct dlna_renderer {
  // Owned; destroyed by dlna_destroy.
  FRW_UPnPController* upnp = nullptr;
  // Owned through renderer_ref and, once added, the controller's list.
  FRW_MediaRenderer* renderer = nullptr;
  // Owned; a counted handle to the renderer.
  TMV_Reference<FRW_DeviceHost>* renderer_ref = nullptr;
  // Owned; null when no callback record was given.
  FRW_MediaRendererDelegate* delegate = nullptr;
  // The device is added to the controller once: a retry after a failed
  // start must not list it twice.
  bool device_added = false;
};
