#include "receiver/app/ReceiverPlayback.h"

#include <mpv/client.h>

#include <cstdio>
#include <cstring>

#include "receiver/app/ReceiverLog.h"
#include "receiver/app/ReceiverPosix.h"
#include "runtime/system/TMV_Environment.h"
#include "runtime/system/TMV_System.h"

std::string audio_output = "auto";
std::string video_output = "auto";
std::string audio_device;
std::string sub_fonts_dir;
int32_t http_port = 0;
bool no_fullscreen = false;
bool verbose = false;

mpv_handle* player = nullptr;
dlna_renderer* renderer = nullptr;

std::atomic<int32_t> running{1};
std::atomic<int32_t> volume_dirty{0};
std::atomic<int32_t> mute{0};
std::atomic<int32_t> mute_dirty{0};

TMV_Mutex push_lock;
TMV_Mutex load_lock;
TMV_Mutex state_lock;

std::string current_uri;
std::string position_text = "00:00:00";
std::string duration_text = "00:00:00";
std::string transport_state = "STOPPED";

namespace {

const char kZeroTime[] = "00:00:00";
const double kPassSeconds = 0.1;

// Low 32 bits: the volume in percent; high 32 bits: how many times a
// controller set it.
std::atomic<uint64_t> volume_cell{70};

uint64_t make_volume_cell(uint32_t generation, int32_t percent) {
  return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(percent);
}
int32_t cell_percent(uint64_t cell) { return static_cast<int32_t>(cell & 0xffffffffu); }
uint32_t cell_generation(uint64_t cell) { return static_cast<uint32_t>(cell >> 32); }

// Guarded by load_lock.
LoadPhase load_phase TMV_GUARDED_BY(load_lock) = LoadPhase::kIdle;
// libmpv's playlist entry id of the latest load; 0 before the first load or
// when libmpv did not tell it (then every entry counts as the latest).
int64_t latest_entry_id TMV_GUARDED_BY(load_lock) = 0;
// Pause was asked for since the latest load began.
bool paused TMV_GUARDED_BY(load_lock) = false;

// Every transport-state decision takes the next ticket; a push older than
// the last one pushed is dropped. Taken under load_lock by the decisions
// that depend on the load, so their order is the order libmpv saw.
std::atomic<uint64_t> next_ticket{1};
uint64_t last_pushed_ticket TMV_GUARDED_BY(push_lock) = 0;
// The ticket of the load whose URI was pushed last: a cast's URI goes to
// the renderer only when its load is newer, so the renderer names the file
// libmpv was given last.
uint64_t last_pushed_uri_ticket TMV_GUARDED_BY(push_lock) = 0;

// The entry id of libmpv's last START_FILE event; main thread only.
int64_t last_started_entry_id = 0;

uint64_t take_ticket() { return next_ticket.fetch_add(1); }

// Every take of load_lock in the receiver goes through this holder: the declared order
// makes clang report push_lock or state_lock taken under load_lock, and
// the holder's exclusions report load_lock taken under either of them, so
// the lock is checked to be nested with neither.
class TMV_SCOPED_CAPABILITY LoadLocker {
 public:
  LoadLocker() TMV_ACQUIRE(load_lock) TMV_EXCLUDES(push_lock, state_lock) {
    (void)load_lock.Lock();
  }
  ~LoadLocker() TMV_RELEASE() { (void)load_lock.Unlock(); }
  LoadLocker(const LoadLocker&) = delete;
  LoadLocker& operator=(const LoadLocker&) = delete;
};

void log_set_failure(const char* property, int result) {
  if (result < 0 && verbose) log_message("set %s -> %s", property, mpv_error_string(result));
}

void log_command_failure(const char* command, int result) {
  if (result < 0 && verbose) {
    log_message("mpv_command(%s) -> %s", command, mpv_error_string(result));
  }
}

// libmpv is called with neither push_lock nor state_lock held: both are
// held around facade pushes, which must never wait for libmpv.
int set_flag(const char* property, int value) TMV_EXCLUDES(push_lock, state_lock) {
  if (player == nullptr) return 0;
  int flag = value;
  int result = mpv_set_property(player, property, MPV_FORMAT_FLAG, &flag);
  log_set_failure(property, result);
  return result;
}

int set_double(const char* property, double value) TMV_EXCLUDES(push_lock, state_lock) {
  if (player == nullptr) return 0;
  int result = mpv_set_property(player, property, MPV_FORMAT_DOUBLE, &value);
  log_set_failure(property, result);
  return result;
}

int run_command(const char** arguments) TMV_EXCLUDES(push_lock, state_lock) {
  if (player == nullptr) return 0;
  int result = mpv_command(player, arguments);
  log_command_failure(arguments[0], result);
  return result;
}

double read_double(const char* property) TMV_EXCLUDES(push_lock, state_lock) {
  double value = -1;
  if (player == nullptr || mpv_get_property(player, property, MPV_FORMAT_DOUBLE, &value) < 0) {
    return -1;
  }
  return value;
}

// Compares, stores and pushes; status, when given, follows the state (the
// renderer sets "OK" with every state).
void push_transport_state_locked(const char* state, uint64_t ticket, const char* status)
    TMV_REQUIRES(push_lock) TMV_EXCLUDES(state_lock) {
  if (ticket < last_pushed_ticket) return;
  last_pushed_ticket = ticket;
  bool changed;
  {
    TMV_MutexLocker lock(state_lock);
    changed = transport_state != state;
    if (changed) transport_state = state;
  }
  if (changed) {
    if (renderer != nullptr) (void)dlna_set_transport_state(renderer, state);
    if (verbose) log_message("DMR state -> %s", state);
  }
  if (status != nullptr && renderer != nullptr) (void)dlna_set_transport_status(renderer, status);
}

void push_transport_state(const char* state, uint64_t ticket,
                          const char* status = nullptr) RECEIVER_NO_LOCK_HELD {
  TMV_MutexLocker push(push_lock);
  push_transport_state_locked(state, ticket, status);
}

void reset_times_and_push() TMV_EXCLUDES(state_lock, load_lock) {
  {
    TMV_MutexLocker lock(state_lock);
    position_text = kZeroTime;
    duration_text = kZeroTime;
  }
  if (renderer != nullptr) (void)dlna_set_position(renderer, 1, kZeroTime, kZeroTime);
}

// Loads the URI in place of whatever plays, unpaused (libmpv keeps "pause"
// across files, so a cast after Pause would otherwise stay paused), and
// notes the new entry. The ticket says where the load began among the
// transport-state decisions; after a refused load the state to push is
// STOPPED with an error.
bool start_load(const std::string& uri, uint64_t& ticket) TMV_REQUIRES(load_lock)
    TMV_EXCLUDES(push_lock, state_lock) {
  current_uri = uri;
  paused = false;
  (void)set_flag("pause", 0);
  const char* arguments[] = {"loadfile", uri.c_str(), "replace", nullptr};
  ticket = take_ticket();
  if (player == nullptr) {
    load_phase = LoadPhase::kLoading;
    return true;
  }
  if (run_command(arguments) < 0) {
    load_phase = LoadPhase::kIdle;
    return false;
  }
  int64_t id = 0;
  if (mpv_get_property(player, "playlist/0/id", MPV_FORMAT_INT64, &id) < 0) id = 0;
  latest_entry_id = id;
  load_phase = LoadPhase::kLoading;
  return true;
}

void handle_file_loaded() RECEIVER_NO_LOCK_HELD {
  const char* state = nullptr;
  uint64_t ticket = 0;
  {
    LoadLocker lock;
    // A file of an older load that finished loading just before a newer
    // cast replaced it says nothing about the newer one; nor does a load
    // that Stop already ended.
    if (last_started_entry_id < latest_entry_id || load_phase == LoadPhase::kIdle) return;
    load_phase = LoadPhase::kLoaded;
    state = paused ? "PAUSED_PLAYBACK" : "PLAYING";
    ticket = take_ticket();
  }
  push_transport_state(state, ticket);
}

void handle_end_file(const mpv_event* event) RECEIVER_NO_LOCK_HELD {
  const mpv_event_end_file* end = static_cast<const mpv_event_end_file*>(event->data);
  if (end == nullptr) return;
  // A redirect (a playlist expanding into its entries) goes on playing.
  if (end->reason == MPV_END_FILE_REASON_REDIRECT) return;
  uint64_t ticket = 0;
  {
    LoadLocker lock;
    // The end of a replaced entry arrives after the next load began: it
    // must not show STOPPED while the new one loads.
    if (end->playlist_entry_id < latest_entry_id) return;
    load_phase = LoadPhase::kIdle;
    ticket = take_ticket();
  }
  reset_times_and_push();
  bool failed = end->reason == MPV_END_FILE_REASON_ERROR;
  if (failed && verbose) log_message("mpv end-file error: %s", mpv_error_string(end->error));
  push_transport_state("STOPPED", ticket, failed ? "ERROR_OCCURRED" : nullptr);
}

// Waits up to the time-out for libmpv's first event, then handles every
// event that is there.
void drain_player_events(double first_wait_seconds) RECEIVER_NO_LOCK_HELD {
  for (double wait = first_wait_seconds;; wait = 0) {
    mpv_event* event = mpv_wait_event(player, wait);
    if (event == nullptr || event->event_id == MPV_EVENT_NONE) return;
    switch (event->event_id) {
      case MPV_EVENT_START_FILE: {
        const mpv_event_start_file* start = static_cast<const mpv_event_start_file*>(event->data);
        if (start != nullptr) last_started_entry_id = start->playlist_entry_id;
        break;
      }
      case MPV_EVENT_FILE_LOADED:
        handle_file_loaded();
        break;
      case MPV_EVENT_END_FILE:
        handle_end_file(event);
        break;
      case MPV_EVENT_LOG_MESSAGE: {
        const mpv_event_log_message* message =
            static_cast<const mpv_event_log_message*>(event->data);
        if (verbose && message != nullptr)
          log_message("mpv[%s] %s", message->prefix, message->text);
        break;
      }
      case MPV_EVENT_SHUTDOWN:
        // libmpv quit on its own (its window was closed): leave the loop
        // the normal way, so the device says byebye instead of staying
        // announced with no player behind it.
        running.store(0);
        return;
      default:
        break;
    }
  }
}

void apply_pending_volume_and_mute() RECEIVER_NO_LOCK_HELD {
  if (volume_dirty.exchange(0) != 0) {
    int32_t value = volume_percent();
    (void)set_double("volume", value);
    if (renderer != nullptr) (void)dlna_set_volume(renderer, value);
    if (verbose) log_message("volume -> %d%%", value);
  }
  if (mute_dirty.exchange(0) != 0) {
    (void)set_flag("mute", mute.load() != 0 ? 1 : 0);
    if (renderer != nullptr) (void)dlna_set_mute(renderer, mute.load());
  }
}

void poll_position_and_volume() RECEIVER_NO_LOCK_HELD {
  double position = read_double("time-pos");
  double duration = read_double("duration");
  if (position >= 0) {
    std::string position_now = format_hms(position);
    std::string duration_now = format_hms(duration < 0 ? 0 : duration);
    bool changed;
    {
      TMV_MutexLocker lock(state_lock);
      changed = position_now != position_text || duration_now != duration_text;
      position_text = position_now;
      duration_text = duration_now;
    }
    if (changed && renderer != nullptr) {
      (void)dlna_set_position(renderer, 1, position_now.c_str(), duration_now.c_str());
    }
  }

  double level = read_double("volume");
  if (level < 0) return;
  int64_t rounded = static_cast<int64_t>(level + 0.5);
  int32_t value = static_cast<int32_t>(rounded > 100 ? 100 : rounded);
  // A SetVolume that arrived during this pass wins: the read above may
  // predate it. The flag catches one that is pending; the swap one that is
  // stored after the flag was looked at.
  uint64_t seen = volume_cell.load();
  if (volume_dirty.load() != 0 || cell_percent(seen) == value) return;
  if (!volume_cell.compare_exchange_strong(seen, make_volume_cell(cell_generation(seen), value))) {
    return;
  }
  if (renderer != nullptr) (void)dlna_set_volume(renderer, value);
}

}  // namespace

int32_t volume_percent() { return cell_percent(volume_cell.load()); }

void store_initial_volume(int32_t percent) { volume_cell.store(make_volume_cell(0, percent)); }

std::string resolve_video_output() {
  if (video_output != "auto") return video_output;
  TMV_String value;
  if ((TMV_Environment::Get("DISPLAY", value) == TMV_SUCCESS && !value.IsEmpty()) ||
      (TMV_Environment::Get("WAYLAND_DISPLAY", value) == TMV_SUCCESS && !value.IsEmpty())) {
    return "x11";
  }
  if (is_readable_path("/dev/dri/card0") || is_readable_path("/dev/dri/card1")) return "drm";
  return "null";
}

void update_transport_state(const char* state) { push_transport_state(state, take_ticket()); }

std::string format_hms(double seconds) {
  // Also NaN and anything beyond what the hours can hold count as 0.
  long long t = 0;
  if (seconds > 0 && seconds < 9.0e15) t = static_cast<long long>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", t / 3600, (t / 60) % 60, t % 60);
  return text;
}

void handle_stop_signal(int) { running.store(0); }

void handle_set_uri(void*, const char* uri, const char* metadata) {
  if (uri == nullptr || *uri == '\0') return;
  {
    TMV_MutexLocker lock(state_lock);
    position_text = kZeroTime;
    duration_text = kZeroTime;
  }
  log_message("cast: %s", format_log_uri(uri).c_str());
  if (renderer != nullptr) (void)dlna_set_position(renderer, 1, kZeroTime, kZeroTime);
  (void)set_double("volume", volume_percent());
  uint64_t ticket = 0;
  bool loading;
  {
    LoadLocker lock;
    loading = start_load(uri, ticket);
  }
  // The URI goes with its load's ticket: of casts at once, the renderer
  // ends on the one libmpv was given last, whatever order they get here.
  TMV_MutexLocker push(push_lock);
  if (ticket > last_pushed_uri_ticket) {
    last_pushed_uri_ticket = ticket;
    if (renderer != nullptr) (void)dlna_set_uri(renderer, uri, metadata);
  }
  if (loading) {
    push_transport_state_locked("TRANSITIONING", ticket, nullptr);
  } else {
    push_transport_state_locked("STOPPED", ticket, "ERROR_OCCURRED");
  }
}

void handle_play(void*) {
  const char* state = nullptr;
  const char* status = nullptr;
  uint64_t ticket = 0;
  {
    LoadLocker lock;
    switch (load_phase) {
      case LoadPhase::kLoaded:
        paused = false;
        (void)set_flag("pause", 0);
        state = "PLAYING";
        ticket = take_ticket();
        break;
      case LoadPhase::kLoading:
        // Loading anew would fetch the media twice; the load goes on and
        // reports PLAYING itself.
        paused = false;
        (void)set_flag("pause", 0);
        break;
      case LoadPhase::kIdle:
        if (current_uri.empty()) {
          // Nothing was cast: nothing plays, so nothing to report.
          (void)set_flag("pause", 0);
        } else if (start_load(std::string(current_uri), ticket)) {
          state = "TRANSITIONING";
        } else {
          state = "STOPPED";
          status = "ERROR_OCCURRED";
        }
        break;
    }
  }
  if (state != nullptr) push_transport_state(state, ticket, status);
}

void handle_pause(void*) {
  uint64_t ticket;
  {
    LoadLocker lock;
    // Nothing loaded, nothing to pause: as with Play, the state stays.
    if (load_phase == LoadPhase::kIdle) return;
    paused = true;
    (void)set_flag("pause", 1);
    ticket = take_ticket();
  }
  push_transport_state("PAUSED_PLAYBACK", ticket);
}

void handle_stop(void*) {
  uint64_t ticket;
  {
    LoadLocker lock;
    const char* arguments[] = {"stop", nullptr};
    (void)run_command(arguments);
    // The load ends now, not at libmpv's end-of-file event: a Play right
    // after must load again.
    load_phase = LoadPhase::kIdle;
    ticket = take_ticket();
  }
  push_transport_state("STOPPED", ticket);
}

void handle_seek(void*, const char* unit, const char* target) {
  if (target == nullptr) return;
  if (unit != nullptr && std::strcmp(unit, "TRACK_NR") == 0) return;
  int64_t milliseconds = dlna_parse_time(target);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(milliseconds) / 1000.0);
  const char* arguments[] = {"seek", seconds, "absolute", nullptr};
  (void)run_command(arguments);
  if (verbose) log_message("seek -> %lld ms", static_cast<long long>(milliseconds));
}

void handle_set_volume(void*, int32_t value) {
  int32_t percent = value < 0 ? 0 : (value > 100 ? 100 : value);
  // The flag goes up before the store, so the poll never takes libmpv's
  // older volume over this one, and again after it, so the main loop
  // applies this value even when it cleared the flag in between.
  volume_dirty.store(1);
  uint64_t seen = volume_cell.load();
  while (!volume_cell.compare_exchange_weak(seen,
                                            make_volume_cell(cell_generation(seen) + 1, percent))) {
  }
  volume_dirty.store(1);
  // The main loop applies it at once rather than at the end of its wait.
  if (player != nullptr) mpv_wakeup(player);
}

void handle_set_mute(void*, bool value) {
  mute.store(value ? 1 : 0);
  mute_dirty.store(1);
  if (player != nullptr) mpv_wakeup(player);
}

void handle_set_play_mode(void*, const char*) {}
void handle_next(void*) {}
void handle_previous(void*) {}

dlna_callbacks receiver_callbacks() {
  dlna_callbacks callbacks{};
  callbacks.user_data = nullptr;
  callbacks.on_set_uri = handle_set_uri;
  callbacks.on_play = handle_play;
  callbacks.on_pause = handle_pause;
  callbacks.on_stop = handle_stop;
  callbacks.on_seek = handle_seek;
  callbacks.on_set_volume = handle_set_volume;
  callbacks.on_set_mute = handle_set_mute;
  callbacks.on_set_play_mode = handle_set_play_mode;
  callbacks.on_next = handle_next;
  callbacks.on_previous = handle_previous;
  return callbacks;
}

void configure_player(mpv_handle* handle) {
  std::string resolved = resolve_video_output();
  bool fullscreen = !no_fullscreen && resolved != "null";
  char volume_text[16];
  std::snprintf(volume_text, sizeof volume_text, "%d", volume_percent());
  struct Option {
    const char* name;
    const char* value;
    bool wanted;
  };
  // Refused options are ignored: an older or newer libmpv may lack one.
  const Option options[] = {
      {"config", "no", true},
      {"idle", "yes", true},
      {"terminal", verbose ? "yes" : "no", true},
      {"msg-level", verbose ? "all=info" : "all=error", true},
      {"input-default-bindings", "no", true},
      {"input-vo-keyboard", "no", true},
      {"osc", "no", true},
      // The stats overlay, the console and the auto-profile script are
      // reached only through key bindings, which are off; each would keep
      // a Lua state and a thread.
      {"load-stats-overlay", "no", true},
      {"load-osd-console", "no", true},
      {"load-auto-profiles", "no", true},
      {"osd-level", "0", true},
      {"osd-bar", "no", true},
      {"osd-playing-msg", "", true},
      {"osd-duration", "0", true},
      {"term-osd", "no", true},
      {"ytdl", "no", true},
      {"hwdec", "no", true},
      {"keep-open", "no", true},
      {"audio-client-name", "quorbel", true},
      {"title", "quorbel", true},
      {"screenshot-directory", "/tmp", true},
      // libmpv checks no server certificate unless told to.
      {"tls-verify", "yes", true},
      // The cast URI is http or https, and so must be everything it opens
      // (HLS and DASH segments, playlists): never a local file or device.
      {"demuxer-lavf-o", "protocol_whitelist=[http,https,tls,tcp,crypto,httpproxy]", true},
      // Images stay on screen until the controller moves on.
      {"image-display-duration", "inf", true},
      // The first poll would otherwise take libmpv's own 100.
      {"volume", volume_text, true},
      {"ao", audio_output.c_str(), audio_output != "auto"},
      {"vo", resolved.c_str(), true},
      {"fullscreen", "yes", fullscreen},
      {"border", "no", fullscreen},
      {"keepaspect-window", "yes", fullscreen},
      {"audio-device", audio_device.c_str(), !audio_device.empty()},
      {"sub-fonts-dir", sub_fonts_dir.c_str(), !sub_fonts_dir.empty()},
  };
  for (const Option& option : options) {
    if (option.wanted) (void)mpv_set_option_string(handle, option.name, option.value);
  }
}

void log_player_versions() {
  char* mpv_version = player != nullptr ? mpv_get_property_string(player, "mpv-version") : nullptr;
  char* ffmpeg_version =
      player != nullptr ? mpv_get_property_string(player, "ffmpeg-version") : nullptr;
  log_message("libmpv %s / ffmpeg %s", mpv_version != nullptr ? mpv_version : "?",
              ffmpeg_version != nullptr ? ffmpeg_version : "?");
  if (mpv_version != nullptr) mpv_free(mpv_version);
  if (ffmpeg_version != nullptr) mpv_free(ffmpeg_version);
}

void run_main_loop_pass(std::time_t& last_poll) {
  // The pass's 100 ms pause is a wait on libmpv's events, so a loaded file
  // is reported when libmpv says so, not up to a pause later.
  if (player != nullptr) {
    drain_player_events(kPassSeconds);
  } else {
    (void)TMV_System::Sleep(TMV_TimeStamp(kPassSeconds));
  }
  apply_pending_volume_and_mute();
  if (player == nullptr) return;
  std::time_t now = std::time(nullptr);
  if (now == last_poll) return;
  poll_position_and_volume();
  last_poll = now;
}

bool start_renderer(const std::string& name) {
  if (dlna_start(renderer) != 0) return false;
  (void)dlna_set_volume(renderer, volume_percent());
  int port = dlna_get_http_port(renderer);
  std::string resolved = resolve_video_output();
  log_message("ready: name=\"%s\" dmr-http=%d ao=%s vo=%s fullscreen=%d", name.c_str(), port,
              audio_output.c_str(), resolved.c_str(), no_fullscreen ? 0 : 1);
  log_message(
      "receiver on the system's shared libmpv; waiting for a controller to cast... "
      "(Ctrl+C to quit)");
  return true;
}

void take_down_player_and_renderer() {
  if (player != nullptr) {
    const char* quit[] = {"quit", nullptr};
    (void)mpv_command(player, quit);
  }
  if (renderer != nullptr) {
    (void)dlna_stop(renderer);
    dlna_destroy(renderer);
    renderer = nullptr;
  }
  if (player != nullptr) {
    mpv_terminate_destroy(player);
    player = nullptr;
  }
}

void reset_playback_state() {
  running.store(1);
  volume_dirty.store(0);
  mute.store(0);
  mute_dirty.store(0);
  store_initial_volume(70);
  {
    LoadLocker lock;
    current_uri.clear();
    load_phase = LoadPhase::kIdle;
    latest_entry_id = 0;
    paused = false;
  }
  {
    TMV_MutexLocker push(push_lock);
    last_pushed_ticket = 0;
    last_pushed_uri_ticket = 0;
    TMV_MutexLocker lock(state_lock);
    position_text = kZeroTime;
    duration_text = kZeroTime;
    transport_state = "STOPPED";
  }
  last_started_entry_id = 0;
}
