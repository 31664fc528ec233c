#include "base/zone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "base/posix_tz.h"
#include "base/tzif.h"

namespace velandra::base {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// A zone's transitions as its file lists them, then its POSIX rule; a zone
// made from a rule alone has no transitions.
class ZoneRules {
 public:
  ZoneRules(std::string name, TZif data, std::optional<PosixTZ> rule)
      : name_(std::move(name)), data_(withoutRepeats(std::move(data))), rule_(std::move(rule)) {}

  std::string_view Name() const { return name_; }

  ZoneInfo InfoAt(sys_seconds t) const {
    const std::vector<int64_t>& times = data_.Times;
    const int64_t secs = t.time_since_epoch().count();
    const auto next = std::upper_bound(times.begin(), times.end(), secs);
    if (next == times.end() && rule_) {
      ZoneInfo info = rule_->InfoAt(t);
      if (!times.empty()) info.Begin = std::max(info.Begin, sys_seconds(seconds(times.back())));
      return info;
    }
    if (data_.Types.empty()) return {seconds(0), "UTC", kFarPast, kFarFuture};
    if (next == times.begin()) {
      const sys_seconds end = times.empty() ? kFarFuture : at(times.front());
      return info(data_.Types.front(), kFarPast, end);
    }
    const auto i = static_cast<std::size_t>(next - times.begin() - 1);
    const sys_seconds end = next == times.end() ? kFarFuture : at(*next);
    return info(data_.Types[data_.TypeOf[i]], at(times[i]), end);
  }

 private:
  // Transitions to the time already in force (zic writes one at the end of
  // 32-bit time, for instance) change nothing and would cut spans short.
  static TZif withoutRepeats(TZif data) {
    auto same = [&](uint8_t a, uint8_t b) {
      const TZifType& x = data.Types[a];
      const TZifType& y = data.Types[b];
      return x.Offset == y.Offset && x.Dst == y.Dst && x.Abbrev == y.Abbrev;
    };
    std::size_t kept = 0;
    uint8_t current = 0;
    for (std::size_t i = 0; i < data.Times.size(); ++i) {
      if (same(data.TypeOf[i], current)) continue;
      current = data.TypeOf[i];
      data.Times[kept] = data.Times[i];
      data.TypeOf[kept] = data.TypeOf[i];
      ++kept;
    }
    data.Times.resize(kept);
    data.TypeOf.resize(kept);
    return data;
  }

  static sys_seconds at(int64_t secs) { return sys_seconds(seconds(secs)); }
  static ZoneInfo info(const TZifType& type, sys_seconds begin, sys_seconds end) {
    return {seconds(type.Offset), type.Abbrev, begin, end};
  }

  std::string name_;
  TZif data_;
  std::optional<PosixTZ> rule_;
};

TimeZone::TimeZone(std::shared_ptr<const ZoneRules> rules) : rules_(std::move(rules)) {}
TimeZone::~TimeZone() = default;

std::string_view TimeZone::Name() const { return rules_->Name(); }

ZoneInfo TimeZone::InfoAt(sys_seconds t) const { return rules_->InfoAt(t); }

date::local_seconds TimeZone::ToLocal(sys_seconds t) const {
  return date::local_seconds((t + rules_->InfoAt(t).Offset).time_since_epoch());
}

sys_seconds TimeZone::ToSys(date::local_seconds t) const {
  // Walk the spans from one that surely began before any reading of t (no
  // offset reaches a week): the first whose offset maps t inside itself is
  // the earliest reading; a span that t falls before is past a skipped hour.
  const sys_seconds naive(t.time_since_epoch());
  ZoneInfo span = rules_->InfoAt(naive - date::days(7));
  for (int guard = 0; guard < 64; ++guard) {
    const sys_seconds u = naive - span.Offset;
    if (u < span.Begin) return span.Begin;
    if (u < span.End || span.End >= kFarFuture) return u;
    span = rules_->InfoAt(span.End);
  }
  return naive - span.Offset;
}

namespace {

constexpr std::size_t kMaxZoneFile = 1 << 20;

// The whole of a regular file of reasonable size; null otherwise (a FIFO or
// a device named by TZ must not hang or flood the program).
std::optional<std::string> readZoneFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= kMaxZoneFile) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// A database name: relative, and never climbing out of the database.
bool isZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t from = 0;
  while (from <= name.size()) {
    std::size_t slash = name.find('/', from);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view part = name.substr(from, slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    from = slash + 1;
  }
  return true;
}

std::shared_ptr<const ZoneRules> rulesFromFile(const std::string& path, std::string name) {
  auto bytes = readZoneFile(path);
  if (!bytes) return nullptr;
  auto data = ParseTZif(*bytes);
  if (!data) return nullptr;
  std::optional<PosixTZ> footer;
  if (!data->Footer.empty()) footer = ParsePosixTZ(data->Footer);
  return std::make_shared<const ZoneRules>(std::move(name), std::move(*data), std::move(footer));
}

std::shared_ptr<const ZoneRules> rulesFromText(std::string_view text) {
  auto rule = ParsePosixTZ(text);
  if (!rule) return nullptr;
  return std::make_shared<const ZoneRules>(std::string(text), TZif{}, std::move(rule));
}

// Zones handed out, kept for the life of the process under the key of where
// they came from.
template <typename Make>
const TimeZone* intern(const std::string& key, Make make) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<TimeZone>, std::less<>> zones;
  std::lock_guard lock(mu);
  if (auto it = zones.find(key); it != zones.end()) return it->second.get();
  std::shared_ptr<const ZoneRules> rules = make();
  if (!rules) return nullptr;
  return zones.emplace(key, std::make_unique<TimeZone>(std::move(rules))).first->second.get();
}

const TimeZone* zoneInDir(const std::string& dir, std::string_view name) {
  if (!isZoneName(name)) return nullptr;
  std::string path = dir + "/" + std::string(name);
  return intern("file\n" + path, [&] { return rulesFromFile(path, std::string(name)); });
}

// TZ's text without its leading colon: a file by absolute path, a zone of
// the database, or a POSIX rule, as the C library reads it.
const TimeZone* zoneForTZ(const ZoneSources& src, std::string_view text) {
  if (!text.empty() && text.front() == '/') {
    std::string path(text);
    std::string name = path;
    if (std::string_view(name).starts_with(src.ZoneDir + "/"))
      name.erase(0, src.ZoneDir.size() + 1);
    return intern("file\n" + path + "\n" + name, [&] { return rulesFromFile(path, name); });
  }
  if (const TimeZone* zone = zoneInDir(src.ZoneDir, text)) return zone;
  return intern("rule\n" + std::string(text), [&] { return rulesFromText(text); });
}

// For a host with no zone files at all.
std::shared_ptr<const ZoneRules> builtInUTC() {
  return std::make_shared<const ZoneRules>("UTC", TZif{},
                                           PosixTZ{"UTC", seconds(0), "", {}, {}, {}});
}

std::string firstLine(const std::string& path) {
  auto text = readZoneFile(path);
  if (!text) return "";
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The system's zone: the file LocalTime, named by where its link points
// ("/usr/share/zoneinfo/Europe/Madrid" is Europe/Madrid), else by the name
// file beside it, else by its own path.
const TimeZone* systemZone(const ZoneSources& src) {
  std::string name;
  char target[4096];
  const ssize_t n = ::readlink(src.LocalTime.c_str(), target, sizeof target - 1);
  if (n > 0) {
    name.assign(target, static_cast<std::size_t>(n));
    if (auto at = name.rfind("zoneinfo/"); at != std::string::npos) name.erase(0, at + 9);
  } else {
    name = firstLine(src.TimezoneFile);
    if (!isZoneName(name)) name = src.LocalTime;
  }
  return intern("file\n" + src.LocalTime + "\n" + name,
                [&] { return rulesFromFile(src.LocalTime, name); });
}

}  // namespace

const TimeZone* LocateZone(std::string_view name) { return zoneInDir(ZoneSources{}.ZoneDir, name); }

ZoneChoice ChooseZone(const ZoneSources& src) {
  ZoneChoice out;
  // TZ first, as every other program on the host does.
  if (src.TZ && !src.TZ->empty()) {
    std::string_view text = *src.TZ;
    if (text.front() == ':') text.remove_prefix(1);
    if (const TimeZone* zone = zoneForTZ(src, text)) return {zone, std::nullopt};
    out.IgnoredTZ = *src.TZ;
  }
  out.Zone = systemZone(src);
  if (out.Zone == nullptr) out.Zone = zoneInDir(src.ZoneDir, "UTC");
  if (out.Zone == nullptr) out.Zone = intern("rule\nUTC", [] { return builtInUTC(); });
  return out;
}

ZoneChoice ChooseHostZone() {
  ZoneSources src;
  if (const char* tz = std::getenv("TZ")) src.TZ = tz;
  return ChooseZone(src);
}

const TimeZone* HostZone() { return ChooseHostZone().Zone; }

}  // namespace velandra::base
