// The host's time zone, for code that does local calendar arithmetic (graph
// labels, the report's days). The logger gets the same local time from the C
// library.
//
//   base::ZoneChoice z = base::ChooseHostZone();
//   if (z.IgnoredTZ) warn(*z.IgnoredTZ, z.Zone->Name());   // say it once
//   date::local_seconds l = z.Zone->ToLocal(now);
#pragma once

#include <date/date.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velandra::base {

// What a zone says of an instant.
struct ZoneInfo {
  // Seconds east of UTC.
  std::chrono::seconds Offset{0};
  // "CEST", "+0545"; empty where the zone gives none.
  std::string Abbrev;
  // The span over which Offset and Abbrev hold: from the zone's last change
  // at or before the instant to its next change (kFarPast and kFarFuture
  // when none).
  std::chrono::sys_seconds Begin;
  std::chrono::sys_seconds End;
};

// The bounds of a span without a change: the first and last days of the
// calendar's range, far from any instant and from overflow.
inline constexpr std::chrono::sys_seconds kFarPast{
    date::sys_days(date::year::min() / date::January / 1)};
inline constexpr std::chrono::sys_seconds kFarFuture{
    date::sys_days(date::year::max() / date::December / 31)};

class ZoneRules;

// One zone, immutable and shared by every thread.
class TimeZone {
 public:
  explicit TimeZone(std::shared_ptr<const ZoneRules> rules);
  ~TimeZone();

  // "Europe/Madrid", or the TZ text a rule came from.
  std::string_view Name() const;
  ZoneInfo InfoAt(std::chrono::sys_seconds t) const;
  date::local_seconds ToLocal(std::chrono::sys_seconds t) const;
  // A local time that a clock change skips maps to the instant of the change,
  // one that it repeats to its first occurrence.
  std::chrono::sys_seconds ToSys(date::local_seconds t) const;

 private:
  std::shared_ptr<const ZoneRules> rules_;
};

// The zone of the database called `name` ("Europe/Madrid", "UTC"), or null.
// Zones live until the process ends, as the database's do.
const TimeZone* LocateZone(std::string_view name);

struct ZoneChoice {
  // Never null: UTC when the host has no zone of its own.
  const TimeZone* Zone = nullptr;
  // TZ as set, when it gives no zone: a misspelt name, a file that is no
  // zone file, a malformed rule. Zone is then the one used in its place,
  // which the user should be told of.
  std::optional<std::string> IgnoredTZ;
};

// Where a zone choice looks; the defaults are the host's.
struct ZoneSources {
  // The environment's TZ; none when unset.
  std::optional<std::string> TZ;
  std::string ZoneDir = "/usr/share/zoneinfo";
  std::string LocalTime = "/etc/localtime";
  // Names the system's zone when LocalTime is a copy rather than a link.
  std::string TimezoneFile = "/etc/timezone";
};

// The zone TZ gives, as the C library reads it: a zone of the database
// ("Europe/Madrid", ":Europe/Madrid"), a zone file by path
// (":/usr/share/zoneinfo/Europe/Madrid") or a POSIX rule
// ("EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45"); else the system's zone
// (LocalTime), else UTC. Reads only the one zone file it uses.
ZoneChoice ChooseZone(const ZoneSources& src);

// ChooseZone with the host's sources and TZ. Reads the environment and the
// system at each call, so call it once at start-up.
ZoneChoice ChooseHostZone();

// ChooseHostZone's zone alone.
const TimeZone* HostZone();

}  // namespace velandra::base
