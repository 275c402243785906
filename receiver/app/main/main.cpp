// quorbel: a DLNA/UPnP media renderer on libmpv. Reads the command line,
// sets up libmpv and the renderer, runs the main loop until SIGINT or
// SIGTERM (or libmpv quits), then takes everything down in the order that
// keeps callbacks away from a destroyed player.
#include <mpv/client.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "receiver/app/ReceiverCommandLine.h"
#include "receiver/app/ReceiverLog.h"
#include "receiver/app/ReceiverPlayback.h"
#include "receiver/app/ReceiverPosix.h"
#include "receiver/facade/dlna_renderer.h"
#include "receiver/renderer/FRW_AVServiceDescriptions.h"
#include "runtime/system/TMV_System.h"

namespace {

const char kProjectUrl[] = "https://github.com/quorbel/quorbel";
// A failed start (port 1900 held by another program) is tried again this
// often until it succeeds.
const int64_t kStartRetryMilliseconds = 5000;

// Exit codes of the start-up failures.
const int kExitRendererFailed = 5;
const int kExitPlayerFailed = 6;

TMV_TimeStamp monotonic_now() {
  TMV_TimeStamp now;
  (void)TMV_System::GetMonotonicTimeStamp(now);  // on failure 0: retries come sooner
  return now;
}

// Parses the command line into options. False when the program ends here,
// with exit_code: 0 after the help text, 2 after an invalid value.
bool read_command_line(int argc, char** argv, ReceiverOptions& options, int& exit_code) {
  std::string error;
  switch (parse_command_line(argc, argv, options, error)) {
    case CommandLineOutcome::kHelp: {
      std::string text = help_text(argc > 0 ? argv[0] : nullptr);
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      exit_code = 0;
      return false;
    }
    case CommandLineOutcome::kInvalid:
      log_message("%s", error.c_str());
      exit_code = 2;
      return false;
    case CommandLineOutcome::kRun:
      break;
  }
  return true;
}

// The settings every other part reads; written before any other thread
// exists.
void apply_settings(const ReceiverOptions& options) {
  audio_output = options.audio_output;
  video_output = options.video_output;
  audio_device = options.audio_device;
  sub_fonts_dir = options.sub_fonts_dir;
  http_port = options.http_port;
  no_fullscreen = options.no_fullscreen;
  verbose = options.verbose;
  store_initial_volume(options.volume);
}

// Creates, configures and initializes libmpv into `player`. False (logged,
// nothing left behind) when libmpv cannot start.
bool create_player() {
  player = mpv_create();
  if (player == nullptr) {
    log_message("mpv_create failed");
    return false;
  }
  configure_player(player);
  int initialized = mpv_initialize(player);
  if (initialized < 0) {
    log_message("mpv_initialize failed: %s", mpv_error_string(initialized));
    mpv_terminate_destroy(player);
    player = nullptr;
    return false;
  }
  log_player_versions();
  return true;
}

// Creates the renderer into `renderer`, not yet started, with the
// receiver's callbacks and device facts. False (logged) when it cannot be
// made.
bool create_renderer(const ReceiverOptions& options) {
  dlna_callbacks callbacks = receiver_callbacks();
  renderer =
      dlna_create(options.name.c_str(), options.uuid.empty() ? nullptr : options.uuid.c_str(),
                  http_port, &callbacks);
  if (renderer == nullptr) {
    log_message("dlna_create failed");
    return false;
  }
  (void)dlna_set_sink_protocol_info(renderer, FRW_RECEIVER_SINK_PROTOCOL_INFO);
  (void)dlna_set_device_info(renderer, options.name.c_str(), "quorbel", kProjectUrl,
                             "quorbel DLNA Renderer", "quorbel", "2.0.0", "", "");
  return true;
}

// Starts the renderer and runs the main loop until a stop signal or
// libmpv's end; a failed start is tried again every few seconds meanwhile.
void run_until_stopped(const std::string& name) {
  bool started = start_renderer(name);
  if (!started) log_message("dlna_start failed; retrying");
  const TMV_TimeStamp retry_interval = TMV_TimeStamp::FromMilliseconds(kStartRetryMilliseconds);
  TMV_TimeStamp next_retry = monotonic_now() + retry_interval;

  std::time_t last_poll = 0;
  while (running.load() != 0) {
    run_main_loop_pass(last_poll);
    if (!started && running.load() != 0 && !(monotonic_now() < next_retry)) {
      started = start_renderer(name);
      next_retry = monotonic_now() + retry_interval;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ReceiverOptions options;
  int exit_code = 0;
  if (!read_command_line(argc, argv, options, exit_code)) return exit_code;
  apply_settings(options);

  if (!install_stop_signal_handlers(handle_stop_signal)) {
    log_message("cannot install the signal handlers");
  }

  if (!create_player()) return kExitPlayerFailed;
  if (!create_renderer(options)) {
    mpv_terminate_destroy(player);
    player = nullptr;
    return kExitRendererFailed;
  }

  run_until_stopped(options.name);

  log_message("shutting down");
  take_down_player_and_renderer();
  return 0;
}
