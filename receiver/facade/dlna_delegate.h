// The facade's delegate, shared inside the facade only: the media
// renderer hands it the actions it acts on, and it reads their arguments
// and calls the application's callbacks.
#pragma once

#include <cstddef>

#include "receiver/facade/dlna_renderer.h"
#include "receiver/renderer/FRW_MediaRenderer.h"
#include "runtime/text/TMV_String.h"

// A cast URI is handed to the player only when it is an "http://" or
// "https://" URI of at most this many bytes: the player also opens local
// files, descriptors and devices, which no controller may reach.
constexpr size_t DLNA_MAX_URI_LENGTH = 8192;
// Metadata longer than this reaches the callback as empty text; the cast
// goes on without it.
constexpr size_t DLNA_MAX_METADATA_LENGTH = 65536;

// A new delegate holding a copy of the record. The caller owns it.
FRW_MediaRendererDelegate* dlna_new_delegate(const dlna_callbacks& callbacks);

// Whether the URI, trimmed of blanks, tabs, CRs and LFs at both ends (in
// place), may go to the player: empty, or an "http://" or "https://" URI
// (scheme in any letter case) of at most DLNA_MAX_URI_LENGTH bytes without
// a byte below 0x20 or 0x7f.
bool dlna_accept_cast_uri(TMV_String& uri);
