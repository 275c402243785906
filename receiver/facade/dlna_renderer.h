// The renderer facade: the flat interface the application drives the UPnP
// side through. Plain functions over an opaque handle, texts and integers,
// and one record of callbacks; the application never sees a device-stack
// class.
//
// Every function accepts a null handle and answers it with its failure value
// (-1; dlna_get_http_port 0; dlna_get_status "no renderer"; dlna_destroy
// nothing). Results: 0 success, -1 failure; dlna_start also -2 and -3.
//
// Threads: dlna_create, dlna_start, dlna_stop, dlna_restart and
// dlna_destroy come from the application's main thread (dlna_destroy beside
// no other call). The state pushes may come from any thread at once,
// including the callbacks' own (the device stack's connection threads), and
// beside a start, stop or restart: a push never touches a service being
// deleted, and the value it sets is applied again at every later start.
#pragma once

#include <cstddef>
#include <cstdint>

// The record behind the handle; opaque to the application.
struct dlna_renderer;

// What a controller's actions call. Every function field may be null and is
// then skipped; user_data comes back as the first argument of each call.
// Texts are never null (a missing or empty argument arrives as empty text)
// and are valid only during the call. The callbacks run on the device
// stack's connection threads, several at a time; the controller gets its
// answer once the callback has returned.
struct dlna_callbacks {
  void* user_data;
  // SetAVTransportURI: an "http://" or "https://" URI of at most 8 KiB
  // (trimmed, no control characters) or empty; metadata over 64 KiB
  // arrives empty.
  void (*on_set_uri)(void* user_data, const char* uri, const char* metadata);
  void (*on_play)(void* user_data);
  void (*on_pause)(void* user_data);
  void (*on_stop)(void* user_data);
  // Seek: the unit ("REL_TIME" or "TRACK_NR") and the target as sent.
  void (*on_seek)(void* user_data, const char* unit, const char* target);
  // SetVolume: the number as sent, not clamped to 0..100.
  void (*on_set_volume)(void* user_data, int32_t volume);
  void (*on_set_mute)(void* user_data, bool mute);
  void (*on_set_play_mode)(void* user_data, const char* mode);
  void (*on_next)(void* user_data);
  void (*on_previous)(void* user_data);
};

// Builds the controller (not started), a copy of the callback record (when
// given) and the MediaRenderer device: friendly name the name or "quorbel";
// a random UUID for a null or empty one; the HTTP port when 1 or more
// (modulo 65536), else any. Null when anything could not be built.
dlna_renderer* dlna_create(const char* name, const char* uuid, int32_t port,
                           const dlna_callbacks* callbacks);
// Detaches the callbacks and frees everything. Stop it first.
void dlna_destroy(dlna_renderer* handle);

// Attaches the callbacks, adds the device to the controller (once per
// handle) and starts the controller. -2 when the controller is already
// started (the device refuses a second start); -3 when the controller cannot
// start (no SSDP socket could be bound); a later call may retry.
int32_t dlna_start(dlna_renderer* handle);
// Stops the controller: byebye, services deleted. 0 also when stopped.
int32_t dlna_stop(dlna_renderer* handle);
// Stops and starts the controller again; -1 when that fails.
int32_t dlna_restart(dlna_renderer* handle);

// The ConnectionManager's "SinkProtocolInfo" list, kept across restarts;
// empty means the built-in list. -1 for a null text.
int32_t dlna_set_sink_protocol_info(dlna_renderer* handle, const char* protocol_info);
// The description texts; a null or empty one leaves its field as it was.
int32_t dlna_set_device_info(dlna_renderer* handle, const char* friendly_name,
                             const char* manufacturer, const char* manufacturer_url,
                             const char* model_description, const char* model_name,
                             const char* model_number, const char* model_url,
                             const char* serial_number);

// ---- State pushes ----
// Each sets AVTransport or RenderingControl state variables, which the
// device answers queries from and events to subscribers. A push while the
// device is stopped is kept and applied at its next start; a refused value
// leaves the variable as it was. 0 unless the handle (or a required text) is
// null.

// With a relative time: "CurrentTrack" (at least 1) and
// "RelativeTimePosition"; with a duration: "CurrentTrackDuration" and
// "CurrentMediaDuration". Times are "H:MM:SS" texts.
int32_t dlna_set_position(dlna_renderer* handle, int32_t track, const char* relative_time,
                          const char* duration);
// "TransportState" (STOPPED, PAUSED_PLAYBACK, PLAYING, TRANSITIONING,
// NO_MEDIA_PRESENT), then "TransportStatus" "OK".
int32_t dlna_set_transport_state(dlna_renderer* handle, const char* state);
// "TransportStatus" alone: "ERROR_OCCURRED" after a failed load, "OK".
int32_t dlna_set_transport_status(dlna_renderer* handle, const char* status);
// "Volume" (0..100; other numbers are refused by the variable).
int32_t dlna_set_volume(dlna_renderer* handle, int32_t volume);
// "Mute": "1" when the flag is not 0.
int32_t dlna_set_mute(dlna_renderer* handle, int32_t mute);
// With a URI: "AVTransportURI", "CurrentTrackURI" and "NumberOfTracks" ("1",
// "0" for an empty URI); with metadata: "AVTransportURIMetaData" and
// "CurrentTrackMetaData".
int32_t dlna_set_uri(dlna_renderer* handle, const char* uri, const char* metadata);
// "CurrentPlayMode".
int32_t dlna_set_play_mode(dlna_renderer* handle, const char* mode);

// ---- Queries and helpers ----

// Writes "running" when the handle has its controller, else "no renderer",
// cut to fit and NUL-terminated; the length written. 0 for a null buffer or
// a size of 0.
int32_t dlna_get_status(dlna_renderer* handle, char* buffer, size_t size);
// The HTTP port the device serves on once started; 0 for a null handle.
uint16_t dlna_get_http_port(dlna_renderer* handle);

// Milliseconds of a time text: "H:MM:SS[.fff]", "M:SS" or plain seconds
// ("90", "1.5"); 0 for null or anything else. Clamped to 0..10^12.
int64_t dlna_parse_time(const char* text);
// Writes "HH:MM:SS.mmm" (hours not wrapped; negatives as 0), cut to fit and
// NUL-terminated. Nothing for a null buffer or a size of 0.
void dlna_format_time(int64_t milliseconds, char* buffer, size_t size);
