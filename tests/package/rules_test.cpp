// The Prometheus rules of the examples: promtool accepts them, their unit
// tests (series in, alerts out, and alerts that must not come) pass, and the
// series they look at are those that the packaged report or service writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <set>

#include "package_support.h"
#include "support/files.h"
#include "support/net.h"

namespace velandra::package {
namespace {

using namespace std::chrono_literals;

const std::string kRules = "/usr/share/doc/velandra/examples/prometheus/velandra.rules.yml";

TEST_F(PackageTest, PrometheusRulesPassPromtoolsChecksAndTheirUnitTests) {
  if (!support::HaveCommand("promtool")) GTEST_SKIP() << "falta promtool (paquete prometheus)";
  support::Outcome check = Sh("promtool check rules " + Quote(Root() + kRules));
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  std::string tests =
      std::string(VELANDRA_SOURCE_DIR) + "/tests/package/rules/velandra.rules.test.yml";
  support::Outcome test = Sh("promtool test rules " + Quote(tests));
  EXPECT_EQ(test.Status, 0) << test.Out << test.Err;
}

// The report's file, and the service's own /metrics for the rules on whether it records.
TEST_F(PackageTest, PrometheusRulesLookAtSeriesThatTheReportOrTheServiceWrites) {
  support::TempDir run;
  const uint16_t port = support::FreePort();
  support::Process velandra(Recording(run, port));
  ASSERT_TRUE(velandra.Started());
  // Two sampling steps make one interval of the loopback interface, and the
  // history's newest sample.
  ASSERT_TRUE(velandra.WaitForErr("msg=\"velandra iniciado\""));
  std::optional<std::string> recorded = ReportOnceRecorded(run);
  std::string metrics = recorded.value_or("");
  const support::HttpReply own = support::HttpGet(port, "/metrics");
  EXPECT_EQ(own.Status, 200) << own.Head;
  metrics += own.Body;
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(60s), 0) << velandra.Err();
  ASSERT_TRUE(recorded) << velandra.Err();

  std::string rules = support::ReadFile(Root() + kRules);
  std::set<std::string> used;
  // A series name, not a part of a recorded one ("device:velandra_x:sum"),
  // which the rules make themselves.
  static const std::regex kName(R"((^|[^:\w])(velandra_[a-z_]+)(?![:\w]))");
  for (auto it = std::sregex_iterator(rules.begin(), rules.end(), kName);
       it != std::sregex_iterator(); ++it) {
    used.insert((*it)[2].str());
  }
  ASSERT_FALSE(used.empty());
  for (const std::string& name : used) {
    EXPECT_TRUE(std::regex_search(metrics, std::regex("\n" + name + "[{ ]"))) << name << "\n"
                                                                              << metrics;
  }
}

}  // namespace
}  // namespace velandra::package
