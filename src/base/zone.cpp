#include "base/zone.h"

#include <date/tz.h>

#include <cstdlib>
#include <exception>
#include <string_view>

namespace velandra::base {
namespace {

const date::time_zone* tryLocate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const date::time_zone* HostZone() {
  // TZ first, as every other program on the host does.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (const auto* zone = tryLocate(name)) return zone;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
  }
  return tryLocate("UTC");
}

}  // namespace velandra::base
