#include "base/zone.h"

#include <date/tz.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>

namespace velandra::base {

class ZoneRules {
 public:
  explicit ZoneRules(const date::time_zone* zone) : zone_(zone) {}
  const date::time_zone* Zone() const { return zone_; }

 private:
  const date::time_zone* zone_;
};

TimeZone::TimeZone(std::shared_ptr<const ZoneRules> rules) : rules_(std::move(rules)) {}
TimeZone::~TimeZone() = default;

std::string_view TimeZone::Name() const { return rules_->Zone()->name(); }

ZoneInfo TimeZone::InfoAt(std::chrono::sys_seconds t) const {
  date::sys_info info = rules_->Zone()->get_info(t);
  return {info.offset, std::move(info.abbrev), info.begin, info.end};
}

date::local_seconds TimeZone::ToLocal(std::chrono::sys_seconds t) const {
  return rules_->Zone()->to_local(t);
}

std::chrono::sys_seconds TimeZone::ToSys(date::local_seconds t) const {
  return rules_->Zone()->to_sys(t, date::choose::earliest);
}

namespace {

const date::time_zone* tryLocate(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Zones handed out, kept for the life of the process.
const TimeZone* intern(const date::time_zone* zone) {
  static std::mutex mu;
  static std::map<const date::time_zone*, std::unique_ptr<TimeZone>> zones;
  if (zone == nullptr) return nullptr;
  std::lock_guard lock(mu);
  auto& slot = zones[zone];
  if (!slot) slot = std::make_unique<TimeZone>(std::make_shared<const ZoneRules>(zone));
  return slot.get();
}

}  // namespace

const TimeZone* LocateZone(std::string_view name) { return intern(tryLocate(name)); }

ZoneChoice ChooseHostZone() {
  ZoneChoice out;
  // TZ first, as every other program on the host does.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name = tz;
    if (name.front() == ':') name.remove_prefix(1);
    if (const auto* zone = LocateZone(name)) return {zone, std::nullopt};
    out.IgnoredTZ = tz;
  }
  try {
    out.Zone = intern(date::current_zone());
    return out;
  } catch (const std::exception&) {
  }
  out.Zone = LocateZone("UTC");
  return out;
}

const TimeZone* HostZone() { return ChooseHostZone().Zone; }

}  // namespace velandra::base
