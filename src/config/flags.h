// The option parser: text-valued options read by the rules users know from
// the standard parser ("-name value", "-name=value", "--name", "--" ends).
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velandra::config {

class FlagSet {
 public:
  // `usage` is written to `output` for -h and after every parser message.
  FlagSet(std::string usage, std::FILE* output);

  // Registers -name. The returned value holds the default until Parse sets it;
  // it lives as long as the set. The description is kept but never shown.
  const std::string& Define(std::string name, std::string defaultValue, std::string description);

  // Reads options from the front of `args` until the first non-option. Fails
  // with kErrHelp for -h/-help, or with the parser's message.
  base::Status Parse(const std::vector<std::string>& args);

  // True when -name was on the command line, even with an empty value.
  bool Given(std::string_view name) const {
    auto it = flags_.find(name);
    return it != flags_.end() && it->second->Given;
  }

  // What was left after the options stopped.
  const std::vector<std::string>& Args() const { return rest_; }

 private:
  struct Flag {
    std::string Value;
    std::string Description;
    bool Given = false;
  };

  // Reads one option from args[*next]; false when the options have ended.
  base::Result<bool> parseOne(const std::vector<std::string>& args, size_t* next);
  base::Error failf(std::string message);
  void writeOut(std::string_view text);

  std::string usage_;
  std::FILE* output_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::vector<std::string> rest_;
};

}  // namespace velandra::config
