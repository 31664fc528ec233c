// The command line of velandra-informe, in the service's style: single-dash
// options with a value each, a Spanish help text for -h.
//
//   auto opt = informe::Parse(args, stderr);
//   if (!opt && opt.error().Is(config::kErrHelp)) return 0;
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "informe/formats.h"
#include "informe/quota.h"
#include "informe/report.h"

namespace velandra::informe {

struct Options {
  // Absolute and cleaned.
  std::string StateDir;
  // -state was given; else StateDir is the service's default.
  bool StateGiven = false;
  Request Req;
  // One of Formats(), never null.
  const Format* Fmt = &Formats().front();
  // Empty for standard output.
  std::string OutFile;
  std::optional<Quota> Q;

  // The history file inside StateDir.
  std::string DBPath() const;
};

// `args` are the arguments after the program name; `output` receives the help
// text and the parser's own messages. Fails with config::kErrHelp after -h.
base::Result<Options> Parse(const std::vector<std::string>& args, std::FILE* output);

// Every line ended by a line feed.
std::string_view HelpText();

}  // namespace velandra::informe
