// Shared pieces of the option tests: a known host-address list, captured
// parser output, and paths made absolute the way the tests expect.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"

namespace velandra::config {

// What Parse writes to its output, kept in memory.
class Captured {
 public:
  Captured() : file_(open_memstream(&buf_, &size_)) {}
  ~Captured() {
    std::fclose(file_);
    std::free(buf_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::FILE* File() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* file_;
};

// Parses against a host whose addresses are 127.0.0.1 and 192.168.10.99,
// unless a test hands in a lister of its own.
class ConfigTest : public testing::Test {
 protected:
  AddrLister addrs_ = [] {
    return base::Result<std::vector<IPv4>>(std::vector<IPv4>{{127, 0, 0, 1}, {192, 168, 10, 99}});
  };

  base::Result<Config> Parse(const std::vector<std::string>& args) {
    Captured out;
    return config::Parse(args, out.File(), addrs_);
  }

  // `p` as Parse should give it: relative paths taken from the working directory.
  static std::string Absolute(const std::string& p) {
    std::filesystem::path full = std::filesystem::current_path() / p;
    std::string s = full.lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }
};

}  // namespace velandra::config
