// Running the real parsers (python3, promtool) over a document from a test.
#pragma once

#include <string>

#include "support/files.h"
#include "support/process.h"

namespace velandra::informe {

struct Ran {
  int Status = -1;
  std::string Out;
};

// `command` run by the shell with `input` in a file named by $IN; its
// standard error is folded into `out`.
inline Ran RunWith(const std::string& dir, const std::string& input, const std::string& command) {
  const std::string in = dir + "/input";
  support::WriteFile(in, input);
  support::Outcome o =
      support::Run({.Args = {"-c", command + " 2>&1"}, .Program = "sh", .Env = {"IN=" + in}});
  return {o.Status, o.Out};
}

}  // namespace velandra::informe
