#include "storage/names.h"

#include <fmt/format.h>

namespace velandra::storage {
namespace {

bool keptAsIs(unsigned char c, size_t pos) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '_' || c == '+' || c == '@') return true;
  // A leading dot would hide the file.
  return c == '.' && pos > 0;
}

}  // namespace

std::string SanitizeName(std::string_view name) {
  if (name.empty()) return "_vacio";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (keptAsIs(c, i)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("_x{:02X}", c);
    }
  }
  return out;
}

std::string UniqueBase(std::string_view name,
                       const std::function<bool(const std::string&)>& taken) {
  std::string base = SanitizeName(name);
  if (!taken(base)) return base;
  // Sanitized names hold no '~', so a suffixed base never meets a plain one.
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}~{}", base, n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace velandra::storage
