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
#include "config/patterns.h"

namespace velandra::config {

// Written once by Parse, read by every thread afterwards.
struct Config {
  std::string OutputDir;  // absolute, cleaned
  std::string StateDir;   // absolute, cleaned
  base::Duration RenderInterval{};
  base::Duration SampleInterval{};
  // "" (no web server), ":PORT" (all addresses) or "A.B.C.D:PORT".
  std::string Listen;
  // Interfaces left out of everything: not registered, sampled, stored or
  // drawn. Empty unless -x is given.
  NamePatterns Exclude;
  // How long after it was last seen an absent interface is still drawn.
  base::Duration AbsentFor = std::chrono::hours(8760);

  // StateDir joined with "history.sqlite3".
  std::string DBPath() const;
};

// The output directory when -o is not given, as typed: "./graficas".
inline constexpr std::string_view kDefaultOutputDir = "./graficas";

// The state directory of a service started with neither -o nor -state,
// relative to its working directory: "graficas/.velandra". The report reads
// the same history unasked.
std::string DefaultStateDir();

// Returned by Parse after writing the help text for -h / -help.
extern const base::Error kErrHelp;

using IPv4 = std::array<uint8_t, 4>;

// Lists the host's IPv4 addresses; -b is checked against its answer.
using AddrLister = std::function<base::Result<std::vector<IPv4>>()>;

// The host's own lister: the addresses of all its interfaces that carry a
// network prefix and have an IPv4 form, in their 4-byte form.
base::Result<std::vector<IPv4>> SystemAddrs();

// `args` are the arguments after the program name; `output` receives the help
// text and the parser's own messages; `addrs` is asked only when -b names an
// address (the service passes SystemAddrs).
base::Result<Config> Parse(const std::vector<std::string>& args, std::FILE* output,
                           const AddrLister& addrs);

// The help text, every line ended by a line feed.
std::string_view HelpText();

// The value of -t or -i (`name`) in duration notation; zero and negative fail.
base::Result<base::Duration> ParsePositive(std::string_view name, std::string_view text);

// The Listen value for the texts of -s (`port`) and -b (`addr`).
base::Result<std::string> ListenAddr(std::string_view port, std::string_view addr,
                                     const AddrLister& addrs);

}  // namespace velandra::config
