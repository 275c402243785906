// The receiver's command line: its grammar, the settings it fills and the
// help text. Parsing runs on the main thread before any other thread exists.
#pragma once

#include <cstdint>
#include <string>

// What the command line asks for. Every field holds its default until an
// option changes it.
struct ReceiverOptions {
  std::string name = "quorbel";
  // Without a leading "uuid:"; empty asks the device for a random one.
  std::string uuid;
  int32_t http_port = 0;
  std::string audio_output = "auto";
  std::string video_output = "auto";
  int32_t volume = 70;
  std::string audio_device;
  std::string sub_fonts_dir;
  bool no_fullscreen = false;
  bool verbose = false;
};

enum class CommandLineOutcome {
  kRun,      // start the receiver with the options
  kHelp,     // print the help text and exit 0
  kInvalid,  // print the error and exit 2
};

// When another argument follows the one at index, advances index to it and
// returns it; otherwise returns fallback and leaves index alone.
const char* take_option_value(int& index, int argc, char** argv, const char* fallback);

// Reads the arguments after the program name, in order. Options are whole,
// case-sensitive words; unknown arguments are ignored. A value that does not
// fit its option stops the parse with kInvalid and the message to log in
// error (without the log prefix); "-h" or "--help" stops it with kHelp. The
// first of these in argument order wins.
CommandLineOutcome parse_command_line(int argc, char** argv, ReceiverOptions& options,
                                      std::string& error);

// The help text with the program's invocation name filled in.
std::string help_text(const char* program);
