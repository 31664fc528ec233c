// Interface names chosen by shell patterns: a comma-separated list, each item
// matched with fnmatch(3) against the name as the kernel gives it. The
// service's -x and the report's interface filter read the same list.
//
//   auto skip = config::NamePatterns::Parse("-x", "veth*,cali*,br-*");
//   if (!skip) return skip.error();  // "-x: patrón inválido \"veth[\" (...)"
//   if (skip->Matches("veth3f2a")) ...
//
// Blanks around an item are dropped (no interface name holds one). An empty
// item and a pattern that fnmatch would read other than as written (a bracket
// never closed, a trailing backslash, an unknown character class, a range
// that runs backwards) are refused with the option's name in the message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velandra::config {

class NamePatterns {
 public:
  // Matches no name.
  NamePatterns() = default;

  // The list typed for `option` ("-x"). An empty list is refused as well.
  static base::Result<NamePatterns> Parse(std::string_view option, std::string_view list);

  // True when any pattern matches the whole of `name`.
  bool Matches(std::string_view name) const;

  bool Empty() const { return patterns_.empty(); }
  const std::vector<std::string>& Patterns() const { return patterns_; }
  // The patterns joined by commas, as a log attribute shows them.
  std::string Text() const;

 private:
  std::vector<std::string> patterns_;
};

// Why `pattern` is not a pattern as written, or none: the reason, in the
// words of the parser's message.
std::optional<std::string> PatternProblem(std::string_view pattern);

}  // namespace velandra::config
