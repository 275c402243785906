// The application's side of playback: the receiver's shared state, the ten
// callbacks the renderer facade calls when a controller acts, the main
// loop's pass (volume and mute, libmpv's events, the position poll) and the
// helpers they share.
//
// Threads: the callbacks run on the device stack's connection threads,
// several at a time; the main loop runs on the process's first thread; the
// signal handler only clears `running`.
//
// Locks:
// - `load_lock`: the cast URI, the latest load's libmpv entry, the pause
//   flag and where the load stands. Held around the libmpv commands that
//   change them, so a libmpv event is always judged against the load it
//   belongs to; every transport-state decision is made under it and takes a
//   ticket there. Never held around a facade call, never nested.
// - `push_lock`, then `state_lock`: a transport state is compared, stored
//   and pushed to the renderer under `push_lock`, and only when its ticket
//   is newer than the last one pushed, so the renderer always ends on the
//   latest decision. A cast's URI is pushed under it too, only when its
//   load's ticket is newer than that of the last URI pushed, so the
//   renderer names the file libmpv was given last. `state_lock` guards the
//   texts below and is held only to compare, copy and store them. Neither
//   is held around libmpv.
// - None of them is held while the renderer is started or stopped: a stop
//   waits for the connection threads, whose callbacks take them, to end,
//   and a start for the controller's lock, which a restart holds meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "receiver/facade/dlna_renderer.h"
#include "runtime/system/TMV_Mutex.h"

struct mpv_handle;

// ---- Settings (written by main before any other thread exists) ----
extern std::string audio_output;
extern std::string video_output;
extern std::string audio_device;
extern std::string sub_fonts_dir;
extern int32_t http_port;
extern bool no_fullscreen;
extern bool verbose;

// ---- Handles (written by main only: set before the renderer starts,
// cleared after it is destroyed) ----
extern mpv_handle* player;
extern dlna_renderer* renderer;

// ---- Atomics ----
extern std::atomic<int32_t> running;
extern std::atomic<int32_t> volume_dirty;
extern std::atomic<int32_t> mute;
extern std::atomic<int32_t> mute_dirty;

// The volume in percent. Stored with a count of the controller's changes
// beside it, so the once-a-second poll can take libmpv's volume only when
// no SetVolume came in between (a compare-and-swap on both halves).
int32_t volume_percent();
void store_initial_volume(int32_t percent);

// Where the latest load stands: nothing loaded, loading, or loaded and
// playing (or paused).
enum class LoadPhase { kIdle, kLoading, kLoaded };

// Lock order: push_lock, then state_lock; load_lock is nested with neither.
// Clang (with -Wthread-safety-beta) warns when push_lock or state_lock is
// taken under load_lock; the other way round, load_lock is taken only
// through a holder that excludes the other two, and the functions below
// that call libmpv or take load_lock exclude them as well.
extern TMV_Mutex push_lock;
extern TMV_Mutex state_lock TMV_ACQUIRED_AFTER(push_lock);
extern TMV_Mutex load_lock TMV_ACQUIRED_AFTER(push_lock, state_lock);

// For functions that take these locks themselves, or call libmpv or the
// facade where a caller's lock must not be held: none of them is held.
#define RECEIVER_NO_LOCK_HELD TMV_EXCLUDES(push_lock, state_lock, load_lock)

// The facade's functions as the receiver calls them, with the receiver's
// locks they must not be called under (the facade cannot name them). A
// push takes the renderer's locks, which come after push_lock, so only
// state_lock and load_lock are excluded; a start, stop or destruction waits
// for the callbacks, which take all three.
int32_t dlna_start(dlna_renderer* handle) RECEIVER_NO_LOCK_HELD;
int32_t dlna_stop(dlna_renderer* handle) RECEIVER_NO_LOCK_HELD;
int32_t dlna_restart(dlna_renderer* handle) RECEIVER_NO_LOCK_HELD;
void dlna_destroy(dlna_renderer* handle) RECEIVER_NO_LOCK_HELD;
int32_t dlna_set_sink_protocol_info(dlna_renderer* handle, const char* protocol_info)
    TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_position(dlna_renderer* handle, int32_t track, const char* relative_time,
                          const char* duration) TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_transport_state(dlna_renderer* handle, const char* state)
    TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_transport_status(dlna_renderer* handle, const char* status)
    TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_volume(dlna_renderer* handle, int32_t volume) TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_mute(dlna_renderer* handle, int32_t mute) TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_uri(dlna_renderer* handle, const char* uri, const char* metadata)
    TMV_EXCLUDES(state_lock, load_lock);
int32_t dlna_set_play_mode(dlna_renderer* handle, const char* mode)
    TMV_EXCLUDES(state_lock, load_lock);

extern std::string current_uri TMV_GUARDED_BY(load_lock);
extern std::string position_text TMV_GUARDED_BY(state_lock);
extern std::string duration_text TMV_GUARDED_BY(state_lock);
extern std::string transport_state TMV_GUARDED_BY(state_lock);

// "x11" when a display is set, else "drm" when a DRM card is readable, else
// "null"; the setting itself unless it is "auto".
std::string resolve_video_output();

// Stores the state and pushes it to the renderer when it differs from the
// stored one (verbose: "DMR state -> %s").
void update_transport_state(const char* state) RECEIVER_NO_LOCK_HELD;

// Hours:minutes:seconds of a time in seconds; negatives count as 0, hours
// are not wrapped.
std::string format_hms(double seconds);

// The SIGINT and SIGTERM handler: clears `running`, nothing else.
void handle_stop_signal(int signal_number);

// The callbacks of the dlna_callbacks record; user_data is ignored.
void handle_set_uri(void* user_data, const char* uri, const char* metadata) RECEIVER_NO_LOCK_HELD;
void handle_play(void* user_data) RECEIVER_NO_LOCK_HELD;
void handle_pause(void* user_data) RECEIVER_NO_LOCK_HELD;
void handle_stop(void* user_data) RECEIVER_NO_LOCK_HELD;
void handle_seek(void* user_data, const char* unit, const char* target) RECEIVER_NO_LOCK_HELD;
void handle_set_volume(void* user_data, int32_t volume) RECEIVER_NO_LOCK_HELD;
void handle_set_mute(void* user_data, bool mute) RECEIVER_NO_LOCK_HELD;
void handle_set_play_mode(void* user_data, const char* mode) RECEIVER_NO_LOCK_HELD;
void handle_next(void* user_data) RECEIVER_NO_LOCK_HELD;
void handle_previous(void* user_data) RECEIVER_NO_LOCK_HELD;

// The record main hands to dlna_create.
dlna_callbacks receiver_callbacks();

// Sets libmpv's options before mpv_initialize, from the settings and the
// initial volume.
void configure_player(mpv_handle* handle);

// Logs "libmpv %s / ffmpeg %s".
void log_player_versions();

// One pass of the main loop: up to 100 ms waiting for libmpv's events
// (woken early by an event or a SetVolume or SetMute), then the events,
// pending volume and mute, and once per wall-clock second (last_poll keeps
// the second of the previous poll) the position and volume poll.
void run_main_loop_pass(std::time_t& last_poll) RECEIVER_NO_LOCK_HELD;

// Starts the renderer; on success pushes the volume and logs the ready
// lines. False when dlna_start failed.
bool start_renderer(const std::string& name) RECEIVER_NO_LOCK_HELD;

// After the main loop: quits libmpv, stops and destroys the renderer, then
// destroys libmpv, so no callback reaches a destroyed player; clears both
// handles.
void take_down_player_and_renderer() RECEIVER_NO_LOCK_HELD;

// Resets the state above to its start-up values (tests).
void reset_playback_state() RECEIVER_NO_LOCK_HELD;
