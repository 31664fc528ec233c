// The Grafana dashboard of the examples: its queries are PromQL that promtool
// accepts, and every series and label they ask for is one that the packaged
// report or the service's /metrics writes, or node_exporter's interface
// counters.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <set>

#include "package_support.h"
#include "support/files.h"
#include "support/net.h"
#include "support/wait.h"

namespace velandra::package {
namespace {

using namespace std::chrono_literals;

const std::string kDashboard = "/usr/share/doc/velandra/examples/grafana/velandra.json";

// The dashboard's expressions, one a line: its panels' targets and the
// selectors of its variables' label_values, with the variables given values.
std::vector<std::string> queries(const std::string& dashboard, const std::string& dir) {
  support::WriteFile(dir + "/dashboard.json", support::ReadFile(dashboard));
  support::Outcome r = Sh("/usr/bin/python3 -c " + Quote(R"py(
import json, re, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
values = {"instance": ".*", "device": ".*", "servicio": ".*", "periodo": "billing", "cuota": "1e12"}
exprs = [t["expr"] for p in d["panels"] for t in p.get("targets", [])]
for v in d["templating"]["list"]:
    if v["type"] == "query":
        exprs.append(re.fullmatch(r"label_values\((.*), *\w+\)", v["query"]["query"]).group(1))
for e in exprs:
    print(re.sub(r"\$(\w+)", lambda m: values[m.group(1)], e))
)py") + " " + Quote(dir + "/dashboard.json"));
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  return support::Lines(r.Out);
}

// Series name to the label names its samples carry, from an exposition.
std::map<std::string, std::set<std::string>> seriesOf(const std::string& text) {
  std::map<std::string, std::set<std::string>> out;
  static const std::regex kSample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([^}]*)\})? )");
  static const std::regex kLabel(R"(([a-zA-Z_][a-zA-Z0-9_]*)=")");
  for (const std::string& line : support::Lines(text)) {
    std::smatch m;
    if (line.starts_with("#") || !std::regex_search(line, m, kSample)) continue;
    auto& labels = out[m[1]];
    std::string inner = m[3];
    for (auto it = std::sregex_iterator(inner.begin(), inner.end(), kLabel);
         it != std::sregex_iterator(); ++it) {
      labels.insert((*it)[1]);
    }
  }
  return out;
}

TEST_F(PackageTest, GrafanaDashboardQueriesAreValidPromQL) {
  if (!support::HaveCommand("promtool")) GTEST_SKIP() << "falta promtool (paquete prometheus)";
  if (!support::HaveCommand("/usr/bin/python3")) GTEST_SKIP() << "falta /usr/bin/python3";
  support::TempDir dir;
  std::vector<std::string> exprs = queries(Root() + kDashboard, dir.Path());
  ASSERT_FALSE(exprs.empty());
  std::string rules = "groups:\n  - name: dashboard\n    rules:\n";
  for (size_t k = 0; k < exprs.size(); ++k) {
    rules += "      - record: dashboard_query_" + std::to_string(k) +
             "\n        expr: " + Quote(exprs[k]) + "\n";
  }
  support::WriteFile(dir.File("queries.yml"), rules);
  support::Outcome check = Sh("promtool check rules " + Quote(dir.File("queries.yml")));
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err << rules;
}

TEST_F(PackageTest, GrafanaDashboardLooksAtSeriesThatVelandraAndNodeExporterWrite) {
  if (!support::HaveCommand("/usr/bin/python3")) GTEST_SKIP() << "falta /usr/bin/python3";
  if (!support::HaveCommand("curl")) GTEST_SKIP() << "falta curl";
  support::TempDir run;
  uint16_t port = support::FreePort();
  support::Process velandra(Recording(run, port));
  ASSERT_TRUE(velandra.Started());
  ASSERT_TRUE(velandra.WaitForErr("msg=\"velandra iniciado\""));
  std::optional<std::string> recorded = ReportOnceRecorded(run);
  const std::string report = recorded.value_or("");
  // Until a step has stored intervals, the per-device counters have no sample.
  support::Outcome metrics;
  support::WaitUntil(
      [&] {
        metrics = Sh("curl -sS -f http://127.0.0.1:" + std::to_string(port) + "/metrics");
        return metrics.Status != 0 ||
               metrics.Out.find("\nvelandra_validated_bytes_total{") != std::string::npos;
      },
      30s, 500ms);
  velandra.Signal(SIGTERM);
  EXPECT_EQ(velandra.ExitStatus(60s), 0) << velandra.Err();
  ASSERT_TRUE(recorded) << velandra.Err();

  auto known = seriesOf(report);
  bool served = metrics.Status == 0;
  for (const auto& [name, labels] : seriesOf(metrics.Out))
    known[name].insert(labels.begin(), labels.end());
  // node_exporter's interface counters, by its netdev collector.
  known["node_network_receive_bytes_total"] = {"device"};
  known["node_network_transmit_bytes_total"] = {"device"};

  support::TempDir dir;
  std::vector<std::string> exprs = queries(Root() + kDashboard, dir.Path());
  ASSERT_FALSE(exprs.empty());
  // A series name with its matchers; not a part of a recorded name.
  static const std::regex kSelector(
      R"((^|[^:\w])((velandra|node)_[a-z_]+)(?![:\w])(\{([^}]*)\})?)");
  static const std::regex kMatcher(R"(([a-zA-Z_][a-zA-Z0-9_]*) *(=~|!~|!=|=))");
  std::set<std::string> missing;
  for (const std::string& e : exprs) {
    for (auto it = std::sregex_iterator(e.begin(), e.end(), kSelector);
         it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[2];
      auto found = known.find(name);
      if (found == known.end()) {
        missing.insert(name);
        continue;
      }
      std::string matchers = (*it)[5];
      for (auto m = std::sregex_iterator(matchers.begin(), matchers.end(), kMatcher);
           m != std::sregex_iterator(); ++m) {
        std::string label = (*m)[1];
        // Prometheus adds the target's labels to every series it scrapes.
        if (label == "instance" || label == "job") continue;
        EXPECT_TRUE(found->second.contains(label)) << name << "{" << label << "} in " << e;
      }
    }
  }
  if (!served && !missing.empty()) {
    GTEST_SKIP() << "el servicio no sirve /metrics (" << metrics.Err << "); faltan "
                 << *missing.begin();
  }
  for (const std::string& name : missing) ADD_FAILURE() << name << " no lo escribe nadie";
}

}  // namespace
}  // namespace velandra::package
