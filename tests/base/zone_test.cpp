#include "base/zone.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velandra::base {
namespace {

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

// A POSIX rule is valid TZ for the C library but names no zone of the
// database: the zone used instead is said, and only then.
TEST(HostZone, ATZThatNamesNoZoneIsReportedWithTheZoneUsedInstead) {
  struct Case {
    const char* TZ;
    bool Ignored;
  };
  const Case cases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", true},
      {"<+0545>-5:45", true},
      {"Nada/Inexistente", true},
      {"Asia/Kathmandu", false},
      {"", false},
  };
  for (const Case& c : cases) {
    ScopedTZ tz(c.TZ);
    ZoneChoice z = ChooseHostZone();
    ASSERT_NE(z.Zone, nullptr) << c.TZ;
    EXPECT_EQ(z.IgnoredTZ.has_value(), c.Ignored) << c.TZ;
    if (c.Ignored) {
      EXPECT_EQ(*z.IgnoredTZ, c.TZ);
      EXPECT_EQ(z.Zone->Name(), systemZoneName()) << c.TZ;
    }
  }
}

}  // namespace
}  // namespace velandra::base
