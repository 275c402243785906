/*
 * Fills ReceiverOptions from the arguments, one word at a time, and builds the usage text.
 * parse_command_line walks argv from index 1. An option that needs a value takes the next argument
 * through take_option_value. Numbers are checked by parse_bounded_number and the UUID by
 * parse_uuid. A refused value becomes the error message built by invalid_value.
 */
#include "receiver/app/ReceiverCommandLine.h"

#include <cstring>

namespace {

// Digits only, so a typo or a sign is refused rather than read as 0 or
// wrapped; anything above max is out of range, however many digits.
bool parse_bounded_number(const char* text, int32_t max, int32_t& value) {
  // An empty value is refused rather than read as 0.
  if (*text == '\0') return false;
  int64_t result = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + (*p - '0');
    // The check after every digit keeps result at or below max, which fits in int32_t, so the next
    // multiply by 10 cannot overflow int64_t. For "65536" with max 65535, the fifth digit gives
    // 65536 and the parse fails.
    if (result > max) return false;
  }
  value = static_cast<int32_t>(result);
  return true;
}

bool is_uuid_byte(char c) {
  // Any ASCII letter is taken, not only hex digits, so a UUID need not be hexadecimal.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The UUID goes into URL paths and the USNs of every announcement, so only
// a plain token is taken. An empty value keeps the random UUID.
bool parse_uuid(const char* text, std::string& uuid) {
  if (*text == '\0') {
    uuid.clear();
    return true;
  }
  // A value of just "uuid:" leaves an empty text here and is refused by the length check below; it
  // does not keep the random UUID.
  if (std::strncmp(text, "uuid:", 5) == 0) text += 5;
  size_t length = std::strlen(text);
  if (length < 1 || length > 64) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!is_uuid_byte(text[i])) return false;
  }
  uuid = text;
  return true;
}

std::string invalid_value(const char* option, const char* value, const char* allowed) {
  return std::string("invalid value for ") + option + ": \"" + value + "\" (" + allowed + ")";
}

bool is_any(const char* word, const char* a, const char* b = nullptr) {
  return std::strcmp(word, a) == 0 || (b != nullptr && std::strcmp(word, b) == 0);
}

}  // namespace

// When the option is the last argument, fallback stands in for its value and index stays, so the
// loop simply ends.
const char* take_option_value(int& index, int argc, char** argv, const char* fallback) {
  if (index + 1 < argc) {
    ++index;
    return argv[index];
  }
  return fallback;
}

CommandLineOutcome parse_command_line(int argc, char** argv, ReceiverOptions& options,
                                      std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (is_any(word, "-h", "--help")) return CommandLineOutcome::kHelp;
    if (is_any(word, "--name")) {
      // A trailing --name with no value keeps the current name.
      options.name = take_option_value(i, argc, argv, options.name.c_str());
    } else if (is_any(word, "--uuid")) {
      // A trailing --uuid clears the UUID, so a random one is used.
      const char* value = take_option_value(i, argc, argv, "");
      if (!parse_uuid(value, options.uuid)) {
        error = invalid_value(word, value, "1-64 letters, digits or -");
        return CommandLineOutcome::kInvalid;
      }
    } else if (is_any(word, "--port", "--http-port")) {
      // A trailing --port means 0, and a trailing --volume below means 70.
      const char* value = take_option_value(i, argc, argv, "0");
      if (!parse_bounded_number(value, 65535, options.http_port)) {
        error = invalid_value(word, value, "0-65535");
        return CommandLineOutcome::kInvalid;
      }
    } else if (is_any(word, "--volume")) {
      const char* value = take_option_value(i, argc, argv, "70");
      if (!parse_bounded_number(value, 100, options.volume)) {
        error = invalid_value(word, value, "0-100");
        return CommandLineOutcome::kInvalid;
      }
    } else if (is_any(word, "--ao", "--aout")) {
      options.audio_output = take_option_value(i, argc, argv, "auto");
    } else if (is_any(word, "--vo", "--vout")) {
      options.video_output = take_option_value(i, argc, argv, "auto");
    } else if (is_any(word, "--audio-device")) {
      options.audio_device = take_option_value(i, argc, argv, "");
    } else if (is_any(word, "--sub-fonts-dir")) {
      options.sub_fonts_dir = take_option_value(i, argc, argv, "");
    } else if (is_any(word, "--no-fullscreen")) {
      // --fullscreen and --no-fullscreen both set one flag, so the later of the two wins.
      options.no_fullscreen = true;
    } else if (is_any(word, "--fullscreen")) {
      options.no_fullscreen = false;
    } else if (is_any(word, "-v", "--verbose")) {
      options.verbose = true;
    }
    // Anything else is ignored, so launchers that add their own arguments
    // still start the receiver.
  }
  return CommandLineOutcome::kRun;
}

std::string help_text(const char* program) {
  std::string text =
      "quorbel — DLNA/UPnP 投屏接收端（libmpv）\n"
      "\n"
      "usage: ";
  // A null program name falls back to "quorbel".
  text += program != nullptr ? program : "quorbel";
  text +=
      " [options]\n"
      "  --name NAME                          手机上显示的设备名\n"
      "  --uuid UUID                          固定 UUID（默认随机）\n"
      "  --port N                             DMR HTTP 端口（0 = 自动）\n"
      "  --ao auto|alsa|pulse|pipewire|null   音频输出\n"
      "  --vo auto|x11|drm|gpu|null           视频输出（auto：DISPLAY→x11，/dev/dri→drm）\n"
      "  --audio-device NAME                  播放器的音频设备，例如 alsa/hw:0,0\n"
      "  --sub-fonts-dir DIR                  字幕字体目录（需 libmpv 0.36+）\n"
      "  --no-fullscreen                      窗口模式，不全屏\n"
      "  --volume 0-100                       初始音量\n"
      "  -v                                   详细日志（含 libmpv 日志）\n"
      "\n"
      "一个可执行文件（DMR 核心），通过系统的共享库 libmpv（含 FFmpeg）播放，\n"
      "无插件，无外部播放器。Ctrl+C 退出。\n";
  return text;
}
