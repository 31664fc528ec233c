// Running the real parsers (python3, promtool) over a document from a test.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

namespace velandra::informe {

struct Ran {
  int status = -1;
  std::string out;
};

// `command` run by the shell with `input` in a file named by $IN.
inline Ran runWith(const std::string& dir, const std::string& input, const std::string& command) {
  const std::string in = dir + "/input";
  std::ofstream(in, std::ios::binary) << input;
  Ran r;
  FILE* p = ::popen(("export IN='" + in + "'; " + command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace velandra::informe
