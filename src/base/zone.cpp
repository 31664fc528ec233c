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

ZoneChoice ChooseHostZone() {
  ZoneChoice out;
  // TZ first, as every other program on the host does.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (const auto* zone = tryLocate(name)) return {zone, std::nullopt};
    out.IgnoredTZ = tz;
  }
  try {
    out.Zone = date::current_zone();
    return out;
  } catch (const std::exception&) {
  }
  out.Zone = tryLocate("UTC");
  return out;
}

const date::time_zone* HostZone() { return ChooseHostZone().Zone; }

}  // namespace velandra::base
