#include "receiver/app/ReceiverCommandLine.h"

// The header under test comes first, so it is seen to compile on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  CommandLineOutcome outcome;
  ReceiverOptions options;
  std::string error;
};

Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quorbel");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  Parsed parsed;
  parsed.outcome =
      parse_command_line(static_cast<int>(words.size()), argv.data(), parsed.options, parsed.error);
  return parsed;
}

TEST(AppCommandLine, no_arguments_give_the_defaults) {
  Parsed parsed = parse({});
  ASSERT_EQ(CommandLineOutcome::kRun, parsed.outcome);
  EXPECT_EQ("quorbel", parsed.options.name);
  EXPECT_EQ("", parsed.options.uuid);
  EXPECT_EQ(0, parsed.options.http_port);
  EXPECT_EQ("auto", parsed.options.audio_output);
  EXPECT_EQ("auto", parsed.options.video_output);
  EXPECT_EQ(70, parsed.options.volume);
  EXPECT_EQ("", parsed.options.audio_device);
  EXPECT_EQ("", parsed.options.sub_fonts_dir);
  EXPECT_FALSE(parsed.options.no_fullscreen);
  EXPECT_FALSE(parsed.options.verbose);
}

struct ValueCase {
  int line;
  std::vector<std::string> words;
  // Which option the row checks and what it must read.
  std::string field;
  std::string expected;
};

std::string field_text(const ReceiverOptions& options, const std::string& field) {
  if (field == "name") return options.name;
  if (field == "uuid") return options.uuid;
  if (field == "port") return std::to_string(options.http_port);
  if (field == "ao") return options.audio_output;
  if (field == "vo") return options.video_output;
  if (field == "volume") return std::to_string(options.volume);
  if (field == "audio-device") return options.audio_device;
  if (field == "sub-fonts-dir") return options.sub_fonts_dir;
  if (field == "fullscreen") return options.no_fullscreen ? "window" : "fullscreen";
  if (field == "verbose") return options.verbose ? "yes" : "no";
  return "?";
}

TEST(AppCommandLine, options_and_aliases_set_their_values) {
  const ValueCase cases[] = {
      {__LINE__, {"--name", "Living Room"}, "name", "Living Room"},
      {__LINE__, {"--name", "a", "--name", "b"}, "name", "b"},
      {__LINE__, {"--name", "a", "--name"}, "name", "a"},
      {__LINE__, {"--name", "--verbose"}, "name", "--verbose"},
      {__LINE__, {"--name", "--verbose"}, "verbose", "no"},
      {__LINE__, {"--uuid", "1234-abcd"}, "uuid", "1234-abcd"},
      {__LINE__, {"--uuid", "uuid:1234-abcd"}, "uuid", "1234-abcd"},
      {__LINE__, {"--uuid", std::string(64, 'a')}, "uuid", std::string(64, 'a')},
      {__LINE__, {"--uuid", ""}, "uuid", ""},
      {__LINE__, {"--uuid"}, "uuid", ""},
      {__LINE__, {"--port", "8080"}, "port", "8080"},
      {__LINE__, {"--http-port", "49152"}, "port", "49152"},
      {__LINE__, {"--port", "0"}, "port", "0"},
      {__LINE__, {"--port", "65535"}, "port", "65535"},
      {__LINE__, {"--port"}, "port", "0"},
      {__LINE__, {"--volume", "30"}, "volume", "30"},
      {__LINE__, {"--volume", "0"}, "volume", "0"},
      {__LINE__, {"--volume", "100"}, "volume", "100"},
      {__LINE__, {"--volume", "007"}, "volume", "7"},
      {__LINE__, {"--volume"}, "volume", "70"},
      {__LINE__, {"--ao", "alsa"}, "ao", "alsa"},
      {__LINE__, {"--aout", "Auto"}, "ao", "Auto"},
      {__LINE__, {"--ao"}, "ao", "auto"},
      {__LINE__, {"--vo", "null"}, "vo", "null"},
      {__LINE__, {"--vout", "x11"}, "vo", "x11"},
      {__LINE__, {"--audio-device", "alsa/hw:0,0"}, "audio-device", "alsa/hw:0,0"},
      {__LINE__, {"--sub-fonts-dir", "/fonts"}, "sub-fonts-dir", "/fonts"},
      {__LINE__, {"--no-fullscreen"}, "fullscreen", "window"},
      {__LINE__, {"--no-fullscreen", "--fullscreen"}, "fullscreen", "fullscreen"},
      {__LINE__, {"--fullscreen", "--no-fullscreen"}, "fullscreen", "window"},
      {__LINE__, {"-v"}, "verbose", "yes"},
      {__LINE__, {"--verbose"}, "verbose", "yes"},
      // Whole, case-sensitive words only; anything else is ignored.
      {__LINE__, {"-vv"}, "verbose", "no"},
      {__LINE__, {"--Verbose"}, "verbose", "no"},
      {__LINE__, {"--port=8080"}, "port", "0"},
      {__LINE__, {"stray", "--volume", "20", "words"}, "volume", "20"},
  };
  for (const ValueCase& c : cases) {
    Parsed parsed = parse(c.words);
    ASSERT_EQ(CommandLineOutcome::kRun, parsed.outcome)
        << "line " << c.line << ": " << parsed.error;
    EXPECT_EQ(c.expected, field_text(parsed.options, c.field)) << "line " << c.line;
  }
}

struct RefusalCase {
  int line;
  std::vector<std::string> words;
  std::string error;
};

TEST(AppCommandLine, out_of_range_or_malformed_values_are_refused_with_a_message) {
  const RefusalCase cases[] = {
      {__LINE__, {"--port", "abc"}, "invalid value for --port: \"abc\" (0-65535)"},
      {__LINE__, {"--port", "70000"}, "invalid value for --port: \"70000\" (0-65535)"},
      {__LINE__, {"--port", "-1"}, "invalid value for --port: \"-1\" (0-65535)"},
      {__LINE__, {"--port", "+80"}, "invalid value for --port: \"+80\" (0-65535)"},
      {__LINE__, {"--port", " 80"}, "invalid value for --port: \" 80\" (0-65535)"},
      {__LINE__, {"--port", "80x"}, "invalid value for --port: \"80x\" (0-65535)"},
      {__LINE__, {"--port", ""}, "invalid value for --port: \"\" (0-65535)"},
      {__LINE__,
       {"--port", "99999999999999999999999"},
       "invalid value for --port: \"99999999999999999999999\" (0-65535)"},
      {__LINE__, {"--http-port", "x"}, "invalid value for --http-port: \"x\" (0-65535)"},
      {__LINE__, {"--volume", "150"}, "invalid value for --volume: \"150\" (0-100)"},
      {__LINE__, {"--volume", "-5"}, "invalid value for --volume: \"-5\" (0-100)"},
      {__LINE__,
       {"--uuid", "a/b"},
       "invalid value for --uuid: \"a/b\" (1-64 letters, digits or -)"},
      {__LINE__,
       {"--uuid", "uuid:"},
       "invalid value for --uuid: \"uuid:\" (1-64 letters, digits or -)"},
      {__LINE__,
       {"--uuid", "uuid:uuid:x"},
       "invalid value for --uuid: \"uuid:uuid:x\" (1-64 letters, digits or -)"},
      {__LINE__,
       {"--uuid", std::string(65, 'a')},
       "invalid value for --uuid: \"" + std::string(65, 'a') + "\" (1-64 letters, digits or -)"},
      {__LINE__,
       {"--uuid", "a b"},
       "invalid value for --uuid: \"a b\" (1-64 letters, digits or -)"},
      // The first refusal in argument order is the one reported.
      {__LINE__, {"--volume", "101", "--port", "x"}, "invalid value for --volume: \"101\" (0-100)"},
      {__LINE__, {"--port", "x", "-h"}, "invalid value for --port: \"x\" (0-65535)"},
  };
  for (const RefusalCase& c : cases) {
    Parsed parsed = parse(c.words);
    EXPECT_EQ(CommandLineOutcome::kInvalid, parsed.outcome) << "line " << c.line;
    EXPECT_EQ(c.error, parsed.error) << "line " << c.line;
  }
}

TEST(AppCommandLine, help_wins_when_it_comes_first) {
  EXPECT_EQ(CommandLineOutcome::kHelp, parse({"-h"}).outcome);
  EXPECT_EQ(CommandLineOutcome::kHelp, parse({"--help"}).outcome);
  EXPECT_EQ(CommandLineOutcome::kHelp, parse({"--name", "x", "-h", "--port", "abc"}).outcome);
  // As an option's value it is only a value.
  Parsed named = parse({"--name", "-h"});
  EXPECT_EQ(CommandLineOutcome::kRun, named.outcome);
  EXPECT_EQ("-h", named.options.name);
}

TEST(AppCommandLine, take_option_value_advances_only_when_a_value_follows) {
  char program[] = "quorbel";
  char option[] = "--name";
  char value[] = "x";
  char* argv[] = {program, option, value, nullptr};
  int index = 1;
  EXPECT_STREQ("x", take_option_value(index, 3, argv, "fallback"));
  EXPECT_EQ(2, index);
  EXPECT_STREQ("fallback", take_option_value(index, 3, argv, "fallback"));
  EXPECT_EQ(2, index);
}

TEST(AppCommandLine, help_text_names_the_program_and_the_options) {
  std::string text = help_text("/usr/bin/quorbel");
  EXPECT_EQ(
      0u,
      text.find("quorbel — DLNA/UPnP 投屏接收端（libmpv）\n\nusage: /usr/bin/quorbel [options]\n"));
  for (const char* option :
       {"--name NAME", "--uuid UUID", "--port N", "--ao ", "--vo ", "--audio-device NAME",
        "--sub-fonts-dir DIR", "--no-fullscreen", "--volume 0-100", "  -v "}) {
    EXPECT_NE(std::string::npos, text.find(option)) << option;
  }
  EXPECT_EQ(std::string::npos, text.find("static"));
  EXPECT_EQ(std::string::npos, text.find("--verbose"));
  EXPECT_EQ('\n', text.back());
}

}  // namespace
