// The command line: the whole configuration of the service.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velandra::config {

// Written once by Parse, read by every thread afterwards.
struct Config {
  std::string OutputDir;  // absolute, cleaned
  std::string StateDir;   // absolute, cleaned
  base::Duration RenderInterval{};
  base::Duration SampleInterval{};
  // "" (no web server), ":PORT" (all addresses) or "A.B.C.D:PORT".
  std::string Listen;

  // StateDir joined with "history.sqlite3".
  std::string DBPath() const;
};

// Returned by Parse after writing the help text for -h / -help.
extern const base::Error ErrHelp;

// `args` are the arguments after the program name; `output` receives the help
// text and the parser's own messages.
base::Result<Config> Parse(const std::vector<std::string>& args, std::FILE* output);

// The help text, every line ended by a line feed.
std::string_view HelpText();

// The value of -t or -i (`name`) in duration notation; zero and negative fail.
base::Result<base::Duration> parsePositive(std::string_view name, std::string_view text);

// The Listen value for the texts of -s (`port`) and -b (`addr`).
base::Result<std::string> listenAddr(std::string_view port, std::string_view addr);

using IPv4 = std::array<uint8_t, 4>;

// The host's IPv4 addresses; listenAddr asks it, and tests replace it.
extern std::function<base::Result<std::vector<IPv4>>()> systemAddrs;

}  // namespace velandra::config
