#include "base/zone.h"

#include <date/tz.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/posix_tz.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using std::chrono::sys_seconds;

const std::string kZoneDir = "/usr/share/zoneinfo";

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* value) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) {
      setenv("TZ", value, 1);
    } else {
      unsetenv("TZ");
    }
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::string systemZoneName() { return std::string(date::current_zone()->name()); }

sys_seconds utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
  return sys_seconds(date::sys_days(date::year(y) / m / d)) + std::chrono::hours(h) +
         std::chrono::minutes(min) + seconds(s);
}

std::string show(sys_seconds t) { return date::format("%F %T UTC", t); }

// A zone from TZ's text, as the programs choose it.
ZoneChoice choose(const char* tz) {
  ZoneSources src;
  src.TZ = tz;
  return ChooseZone(src);
}

struct InstantCase {
  const char* TZ;
  sys_seconds T;
  seconds Offset;
  const char* Abbrev;
};

// What the zone says on either side of its changes; zone files and POSIX
// rules alike, and instants past a file's last transition, where its
// footer's rule holds.
TEST(Zone, OffsetAndAbbreviationAtAnInstant) {
  const InstantCase cases[] = {
      // Europe/Madrid across both changes of 2025.
      {"Europe/Madrid", utc(2025, 3, 30, 0, 59, 59), 1h, "CET"},
      {"Europe/Madrid", utc(2025, 3, 30, 1), 2h, "CEST"},
      {"Europe/Madrid", utc(2025, 10, 26, 0, 59, 59), 2h, "CEST"},
      {"Europe/Madrid", utc(2025, 10, 26, 1), 1h, "CET"},
      // Past the file's last transition: the footer's rule.
      {"Europe/Madrid", utc(2047, 3, 31, 0, 59, 59), 1h, "CET"},
      {"Europe/Madrid", utc(2047, 3, 31, 1), 2h, "CEST"},
      {"Europe/Madrid", utc(2047, 10, 27, 0, 59, 59), 2h, "CEST"},
      {"Europe/Madrid", utc(2047, 10, 27, 1), 1h, "CET"},
      // Southern hemisphere, changes at 24:00 local, past the last transition.
      {"America/Santiago", utc(2050, 1, 15), -3h, "-03"},
      {"America/Santiago", utc(2050, 7, 1), -4h, "-04"},
      // Negative DST in the file: winter is the "daylight" time.
      {"Europe/Dublin", utc(2060, 1, 10), 0s, "GMT"},
      {"Europe/Dublin", utc(2060, 7, 10), 1h, "IST"},
      {"Asia/Kathmandu", utc(1985, 12, 31, 18, 29, 59), 5h + 30min, "+0530"},
      {"Asia/Kathmandu", utc(1985, 12, 31, 18, 30), 5h + 45min, "+0545"},
      {"Asia/Kathmandu", utc(2070, 6, 1), 5h + 45min, "+0545"},
      {"UTC", utc(2025, 6, 1), 0s, "UTC"},
      {":/usr/share/zoneinfo/Europe/Madrid", utc(2025, 7, 1), 2h, "CEST"},
      // POSIX rules given as TZ.
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 3, 9, 6, 59, 59), -5h, "EST"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 3, 9, 7), -4h, "EDT"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 11, 2, 5, 59, 59), -4h, "EDT"},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 11, 2, 6), -5h, "EST"},
      {"<+0545>-5:45", utc(2025, 1, 1), 5h + 45min, "+0545"},
      {"<+0545>-5:45", utc(2025, 7, 1), 5h + 45min, "+0545"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2025, 3, 30, 1), 2h, "CEST"},
      // No rule after the names: the C library's default, as in the United States.
      {"EST5EDT4", utc(2025, 3, 9, 7), -4h, "EDT"},
      // Julian days, 29 February never counted (J60 is 1 March) or counted (59).
      {"AAA3BBB,J60/0,J300", utc(2024, 3, 1, 2, 59, 59), -3h, "AAA"},
      {"AAA3BBB,J60/0,J300", utc(2024, 3, 1, 3), -2h, "BBB"},
      {"AAA3BBB,59/0,300", utc(2024, 2, 29, 3), -2h, "BBB"},
      {"AAA3BBB,59/0,300", utc(2024, 2, 29, 2, 59, 59), -3h, "AAA"},
      // On DST all year, as zic writes it.
      {"EST5EDT4,0/0,J365/25", utc(2025, 1, 1, 5), -4h, "EDT"},
      {"EST5EDT4,0/0,J365/25", utc(2025, 12, 31, 23), -4h, "EDT"},
  };
  for (const InstantCase& c : cases) {
    ZoneChoice z = choose(c.TZ);
    ASSERT_FALSE(z.IgnoredTZ) << c.TZ;
    ZoneInfo info = z.Zone->InfoAt(c.T);
    EXPECT_EQ(info.Offset, c.Offset) << c.TZ << " at " << show(c.T);
    EXPECT_EQ(info.Abbrev, c.Abbrev) << c.TZ << " at " << show(c.T);
    EXPECT_LE(info.Begin, c.T) << c.TZ << " at " << show(c.T);
    EXPECT_GT(info.End, c.T) << c.TZ << " at " << show(c.T);
    EXPECT_EQ(z.Zone->ToLocal(c.T).time_since_epoch(), (c.T + c.Offset).time_since_epoch());
  }
}

// The span an instant lies in ends at the next change, also where a rule
// gives it: an hour of the report is cut there.
TEST(Zone, SpansEndAtTheNextChange) {
  struct Case {
    const char* TZ;
    sys_seconds T, Begin, End;
  };
  const Case cases[] = {
      {"Europe/Madrid", utc(2025, 7, 1), utc(2025, 3, 30, 1), utc(2025, 10, 26, 1)},
      {"Europe/Madrid", utc(2050, 7, 1), utc(2050, 3, 27, 1), utc(2050, 10, 30, 1)},
      {"Europe/Madrid", utc(2050, 12, 1), utc(2050, 10, 30, 1), utc(2051, 3, 26, 1)},
      {"EST5EDT,M3.2.0,M11.1.0", utc(2025, 1, 1), utc(2024, 11, 3, 6), utc(2025, 3, 9, 7)},
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", utc(2026, 1, 1), utc(2025, 9, 7, 4), utc(2026, 4, 5, 3)},
  };
  for (const Case& c : cases) {
    ZoneChoice z = choose(c.TZ);
    ASSERT_FALSE(z.IgnoredTZ) << c.TZ;
    ZoneInfo info = z.Zone->InfoAt(c.T);
    EXPECT_EQ(show(info.Begin), show(c.Begin)) << c.TZ << " at " << show(c.T);
    EXPECT_EQ(show(info.End), show(c.End)) << c.TZ << " at " << show(c.T);
  }
  ZoneInfo fixed = choose("<+0545>-5:45").Zone->InfoAt(utc(2025, 1, 1));
  EXPECT_EQ(fixed.Begin, kFarPast);
  EXPECT_EQ(fixed.End, kFarFuture);
}

// Local to UTC: a local time the clock skips is the instant of the change, a
// repeated one its first occurrence; in a file and in a rule alike.
TEST(Zone, LocalTimesInAGapOrAnOverlap) {
  struct Case {
    const char* TZ;
    date::local_seconds Local;
    sys_seconds Want;
  };
  auto local = [](int y, unsigned m, unsigned d, int h, int min = 0) {
    return date::local_seconds((utc(y, m, d, h, min) - sys_seconds()) +
                               date::local_seconds().time_since_epoch());
  };
  const Case cases[] = {
      {"Europe/Madrid", local(2025, 3, 30, 2, 30), utc(2025, 3, 30, 1)},
      {"Europe/Madrid", local(2025, 10, 26, 2, 30), utc(2025, 10, 26, 0, 30)},
      {"Europe/Madrid", local(2025, 10, 26, 3, 30), utc(2025, 10, 26, 2, 30)},
      {"Europe/Madrid", local(2050, 3, 27, 2, 30), utc(2050, 3, 27, 1)},
      {"Europe/Madrid", local(2050, 10, 30, 2, 30), utc(2050, 10, 30, 0, 30)},
      {"EST5EDT,M3.2.0,M11.1.0", local(2025, 3, 9, 2, 30), utc(2025, 3, 9, 7)},
      {"EST5EDT,M3.2.0,M11.1.0", local(2025, 11, 2, 1, 30), utc(2025, 11, 2, 5, 30)},
      // Midnight skipped: the day begins at the change.
      {"<-04>4<-03>,M9.1.6/24,M4.1.6/24", local(2025, 9, 7, 0), utc(2025, 9, 7, 4)},
      {"<+0545>-5:45", local(2025, 1, 1, 0), utc(2024, 12, 31, 18, 15)},
  };
  for (const Case& c : cases) {
    ZoneChoice z = choose(c.TZ);
    ASSERT_FALSE(z.IgnoredTZ) << c.TZ;
    EXPECT_EQ(show(z.Zone->ToSys(c.Local)), show(c.Want)) << c.TZ;
  }
}

// The date library's zone database as the yardstick, over the years its
// files list: the same offset, abbreviation and span at every sampled
// instant, and the same reading of every sampled local time.
TEST(Zone, MatchesTheDateLibrary) {
  for (const char* name : {"Europe/Madrid", "America/New_York", "Asia/Kathmandu",
                           "Australia/Lord_Howe", "America/Santiago", "Europe/Dublin",
                           "Pacific/Apia", "America/St_Johns", "Africa/Casablanca", "UTC"}) {
    const TimeZone* ours = LocateZone(name);
    ASSERT_NE(ours, nullptr) << name;
    EXPECT_EQ(ours->Name(), name);
    const date::time_zone* theirs = date::locate_zone(name);
    int mismatches = 0;
    // A step coprime with days and hours, so every time of day comes up.
    for (sys_seconds t = utc(1975, 1, 1); t < utc(2037, 1, 1) && mismatches < 5;
         t += 7h + 13min + 7s) {
      const ZoneInfo a = ours->InfoAt(t);
      const date::sys_info b = theirs->get_info(t);
      if (a.Offset != b.offset || a.Abbrev != b.abbrev || a.Begin != b.begin || a.End != b.end) {
        ++mismatches;
        ADD_FAILURE() << name << " at " << show(t) << ": " << a.Offset.count() << " " << a.Abbrev
                      << " [" << show(a.Begin) << ", " << show(a.End) << ") vs " << b.offset.count()
                      << " " << b.abbrev << " [" << show(b.begin) << ", " << show(b.end) << ")";
      }
      const date::local_seconds l(t.time_since_epoch());
      const sys_seconds mine = ours->ToSys(l);
      const sys_seconds want = theirs->to_sys(l, date::choose::earliest);
      if (mine != want) {
        ++mismatches;
        ADD_FAILURE() << name << " local " << show(t) << ": " << show(mine) << " vs " << show(want);
      }
    }
  }
}

// A rule written out is the zone whose footer it is: the same offsets and
// changes at every hour of years inside and past the file.
TEST(Zone, ARuleMatchesTheZoneItDescribes) {
  const TimeZone* file = LocateZone("Europe/Madrid");
  ZoneChoice rule = choose("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(rule.IgnoredTZ);
  for (int year : {2025, 2036, 2044}) {
    for (sys_seconds t = utc(year, 1, 1); t < utc(year + 1, 1, 1); t += 1h) {
      const ZoneInfo a = file->InfoAt(t);
      const ZoneInfo b = rule.Zone->InfoAt(t);
      ASSERT_EQ(a.Offset, b.Offset) << show(t);
      ASSERT_EQ(a.Abbrev, b.Abbrev) << show(t);
      ASSERT_EQ(a.End, b.End) << show(t);
    }
  }
}

TEST(Zone, AZoneIsReadOnceAndKept) {
  const TimeZone* a = LocateZone("Europe/Madrid");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LocateZone("Europe/Madrid"), a);
  EXPECT_EQ(choose("Europe/Madrid").Zone, a);
  EXPECT_EQ(choose(":Europe/Madrid").Zone, a);
}

TEST(HostZone, NamedByTZ) {
  ScopedTZ tz("Asia/Kolkata");
  ASSERT_NE(HostZone(), nullptr);
  EXPECT_EQ(HostZone()->Name(), "Asia/Kolkata");
}

TEST(HostZone, NamedByTZWithColon) {
  ScopedTZ tz(":Europe/Madrid");
  ASSERT_NE(HostZone(), nullptr);
  EXPECT_EQ(HostZone()->Name(), "Europe/Madrid");
}

TEST(HostZone, UnknownOrEmptyTZFallsBackToTheSystemZone) {
  for (const char* value : {"Nada/Inexistente", "", static_cast<const char*>(nullptr)}) {
    ScopedTZ tz(value);
    ASSERT_NE(HostZone(), nullptr);
    EXPECT_EQ(HostZone()->Name(), systemZoneName()) << (value ? value : "(unset)");
  }
}

// A TZ that gives no zone is said, with the zone used in its place; a POSIX
// rule is a zone of its own, named by its text.
TEST(HostZone, ATZThatGivesNoZoneIsReportedWithTheZoneUsedInstead) {
  struct Case {
    const char* TZ;
    bool Ignored;
    const char* Name;
  };
  const Case cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", false, "EST5EDT,M3.2.0,M11.1.0"},
      {"<+0545>-5:45", false, "<+0545>-5:45"},
      {":<+0545>-5:45", false, "<+0545>-5:45"},
      {"Asia/Kathmandu", false, "Asia/Kathmandu"},
      {"", false, nullptr},
      {"Nada/Inexistente", true, nullptr},
      {"Europe/Madird", true, nullptr},
      {"../../etc/passwd", true, nullptr},
      {"/etc/passwd", true, nullptr},
      {"Europe", true, nullptr},
      // Malformed rules.
      {"ABC", true, nullptr},
      {"EST5EDT,M3.2.0", true, nullptr},
      {"EST5EDT,M13.2.0,M11.1.0", true, nullptr},
      {"<+05-5", true, nullptr},
      {"EST55", true, nullptr},
  };
  for (const Case& c : cases) {
    ScopedTZ tz(c.TZ);
    ZoneChoice z = ChooseHostZone();
    ASSERT_NE(z.Zone, nullptr) << c.TZ;
    EXPECT_EQ(z.IgnoredTZ.has_value(), c.Ignored) << c.TZ;
    if (c.Ignored) {
      EXPECT_EQ(*z.IgnoredTZ, c.TZ);
      EXPECT_EQ(z.Zone->Name(), systemZoneName()) << c.TZ;
    } else if (c.Name != nullptr) {
      EXPECT_EQ(z.Zone->Name(), c.Name);
    }
  }
}

// Zone files that are not whole are refused, never half read; a FIFO named
// by TZ is not waited on.
TEST(HostZone, ABrokenZoneFileIsNoZone) {
  support::TempDir dir;
  const std::string madrid = support::ReadFile(kZoneDir + "/Europe/Madrid");
  ASSERT_GT(madrid.size(), 100u);
  dir.Write("zonas/Corta", madrid.substr(0, madrid.size() / 2));
  dir.Write("zonas/SinPie", madrid.substr(0, madrid.size() - 1));
  dir.Write("zonas/Vacia", "");
  dir.Write("zonas/Texto", "Europe/Madrid\n");
  dir.Mkdir("zonas/Carpeta");
  ASSERT_EQ(::mkfifo(dir.File("zonas/Tubo").c_str(), 0600), 0);
  dir.Write("zonas/Entera", madrid);
  for (const char* name : {"Corta", "SinPie", "Vacia", "Texto", "Carpeta", "Tubo"}) {
    ZoneSources src;
    src.TZ = name;
    src.ZoneDir = dir.File("zonas");
    ZoneChoice z = ChooseZone(src);
    EXPECT_TRUE(z.IgnoredTZ) << name;
  }
  ZoneSources src;
  src.TZ = "Entera";
  src.ZoneDir = dir.File("zonas");
  ZoneChoice z = ChooseZone(src);
  EXPECT_FALSE(z.IgnoredTZ);
  EXPECT_EQ(z.Zone->Name(), "Entera");
  EXPECT_EQ(z.Zone->InfoAt(utc(2025, 7, 1)).Abbrev, "CEST");
}

// The system's zone: named by its link, by the name file beside a copy, or
// by its path; UTC when there is none.
TEST(HostZone, TheSystemZoneAndItsName) {
  support::TempDir dir;
  const std::string madrid = support::ReadFile(kZoneDir + "/Europe/Madrid");
  dir.Write("etc/copia", madrid);
  dir.Write("etc/timezone", "Europe/Madrid\n");
  ASSERT_EQ(::symlink("../usr/share/zoneinfo/America/New_York", dir.File("etc/roto").c_str()), 0);
  ASSERT_EQ(::symlink((kZoneDir + "/Asia/Kathmandu").c_str(), dir.File("etc/enlace").c_str()), 0);
  struct Case {
    const char* LocalTime;
    const char* TimezoneFile;
    const char* Name;
    const char* AbbrevInJuly2025;
  };
  const Case cases[] = {
      {"enlace", "timezone", "Asia/Kathmandu", "+0545"},
      {"copia", "timezone", "Europe/Madrid", "CEST"},
      {"copia", "ninguno", nullptr, "CEST"},
      // A link to nothing is no zone: UTC.
      {"roto", "timezone", "UTC", "UTC"},
      {"ninguno", "timezone", "UTC", "UTC"},
  };
  for (const Case& c : cases) {
    ZoneSources src;
    src.TZ = "Nada/Inexistente";
    src.LocalTime = dir.File(std::string("etc/") + c.LocalTime);
    src.TimezoneFile = dir.File(std::string("etc/") + c.TimezoneFile);
    ZoneChoice z = ChooseZone(src);
    ASSERT_NE(z.Zone, nullptr) << c.LocalTime;
    EXPECT_EQ(z.IgnoredTZ, "Nada/Inexistente");
    EXPECT_EQ(z.Zone->Name(), c.Name ? std::string(c.Name) : src.LocalTime) << c.LocalTime;
    EXPECT_EQ(z.Zone->InfoAt(utc(2025, 7, 1)).Abbrev, c.AbbrevInJuly2025) << c.LocalTime;
  }
}

}  // namespace
}  // namespace velandra::base
