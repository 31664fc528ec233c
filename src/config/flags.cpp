#include "config/flags.h"

#include "config/config.h"

namespace velandra::config {

// The parser's own help-requested error; Parse hands it on so main can test for it.
const base::Error kErrHelp = base::Error::Sentinel("flag: help requested");

FlagSet::FlagSet(std::string usage, std::FILE* output)
    : usage_(std::move(usage)), output_(output) {}

const std::string& FlagSet::Define(std::string name, std::string defaultValue,
                                   std::string description) {
  auto flag = std::make_unique<Flag>(Flag{std::move(defaultValue), std::move(description)});
  auto& slot = flags_[std::move(name)];
  slot = std::move(flag);
  return slot->Value;
}

base::Status FlagSet::Parse(const std::vector<std::string>& args) {
  size_t next = 0;
  for (;;) {
    auto more = parseOne(args, &next);
    if (!more) return base::Fail(more.error());
    if (!*more) break;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

base::Result<bool> FlagSet::parseOne(const std::vector<std::string>& args, size_t* next) {
  if (*next >= args.size()) return false;
  std::string_view arg = args[*next];
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is dropped
      ++*next;
      return false;
    }
  }
  std::string_view name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return base::Fail(failf("bad flag syntax: " + std::string(arg)));
  }
  ++*next;
  bool hasValue = false;
  std::string_view value;
  // An equals sign cannot be the first character of the name.
  if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
    hasValue = true;
  }
  auto it = flags_.find(name);
  if (it == flags_.end()) {
    if (name == "h" || name == "help") {
      writeOut(usage_);
      return base::Fail(kErrHelp);
    }
    return base::Fail(failf("flag provided but not defined: -" + std::string(name)));
  }
  if (!hasValue && *next < args.size()) {
    value = args[*next];
    ++*next;
    hasValue = true;
  }
  if (!hasValue) return base::Fail(failf("flag needs an argument: -" + std::string(name)));
  it->second->Value = std::string(value);
  it->second->Given = true;
  return true;
}

base::Error FlagSet::failf(std::string message) {
  writeOut(message + "\n" + usage_);
  return base::Error(std::move(message));
}

void FlagSet::writeOut(std::string_view text) {
  if (output_ == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), output_);
  std::fflush(output_);
}

}  // namespace velandra::config
