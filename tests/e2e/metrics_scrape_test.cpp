// The real binary's /metrics scraped by the real Prometheus server on
// loopback, with the packaged rules loaded: the series and labels it stores,
// the alert for a service that stopped recording, and interface names that
// hold every byte the format escapes, on the real kernel in a namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "support/files.h"
#include "support/net.h"
#include "support/netns.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velandra::e2e {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

using Fetch = std::function<support::HttpReply(uint16_t port, const std::string& target)>;

// The default Fetch, for a server that shares the test's own network namespace. A server started
// inside another namespace needs a Fetch that enters it first.
support::HttpReply fetchHere(uint16_t port, const std::string& target) {
  return support::HttpGet(port, target);
}

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte. Letters,
// digits, '_', '-' and '.' pass through; the braces, quotes and '=' of a PromQL selector would
// otherwise break the query string.
std::string percentEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be negative: isalnum is undefined for such a value, and the shift below
    // would index before the start of kHex.
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '_' || c == '-' || c == '.') {
      out += c;
    } else {
      out += '%';
      // High half first, then the low half: '{' is 0x7B, which gives 7 and B, so "%7B".
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

// A Prometheus server on 127.0.0.1 that scrapes `target` every second as the
// job "velandra", with the packaged rules evaluated every second.
class Prometheus {
 public:
  // `prefix` and `fetch` go together: when the prefix puts the server in a network namespace, the
  // fetch has to connect from inside that same namespace, or Ready and Query reach nothing.
  Prometheus(const support::TempDir& dir, uint16_t target, std::vector<std::string> prefix = {},
             Fetch fetch = fetchHere)
      : port_(support::FreePort()), fetch_(std::move(fetch)) {
    const std::string config = dir.File("prometheus.yml");
    // The job name and the target become the `job` and `instance` labels that the tests compare,
    // so a change here changes what they must expect.
    support::WriteFile(config,
                       "global:\n"
                       "  scrape_interval: 1s\n"
                       "  scrape_timeout: 1s\n"
                       "  evaluation_interval: 1s\n"
                       "rule_files:\n"
                       "  - " VELANDRA_SOURCE_DIR
                       "/contrib/prometheus/velandra.rules.yml\n"
                       "scrape_configs:\n"
                       "  - job_name: velandra\n"
                       "    static_configs:\n"
                       "      - targets: ['127.0.0.1:" +
                           std::to_string(target) + "']\n");
    // Started here and not in the initializer list, because the server reads its configuration at
    // start and the file has to be written by then. That is why proc_ is an optional.
    proc_.emplace(support::Launch{
        .Args = {"--config.file=" + config, "--storage.tsdb.path=" + dir.File("tsdb"),
                 "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
        .Program = "prometheus",
        .Prefix = std::move(prefix)});
  }

  bool Ready() {
    return support::WaitUntil([&] { return fetch_(port_, "/-/ready").Status == 200; }, 60s, 100ms);
  }
  std::string Err() const { return proc_->Err(); }

  // The result list of an instant query; none when the query failed.
  std::optional<json::array> Query(std::string_view promql) {
    // The selector holds characters with a meaning of their own in a URL, so it is encoded before
    // it joins the target.
    const support::HttpReply r = fetch_(port_, "/api/v1/query?query=" + percentEncoded(promql));
    if (r.Status != 200) return std::nullopt;
    json::error_code ec;
    json::value doc = json::parse(r.Body, ec);
    // The order matters: after a failed parse `doc` is not an object and at() would throw, so `ec`
    // is tested first.
    if (ec || doc.at("status") != "success") return std::nullopt;
    return doc.at("data").at("result").as_array();
  }
  // Waits until the query gives a result that `ok` accepts; that result.
  json::array Await(std::string_view promql, const std::function<bool(const json::array&)>& ok) {
    // When the time runs out this still holds the last answer, one that `ok` refused, or nothing
    // if no query succeeded. The caller therefore has to check the size before it indexes the
    // result.
    json::array last;
    support::WaitUntil(
        [&] {
          auto result = Query(promql);
          // A failed query keeps the previous answer and counts as one more try, so a passing
          // error does not end the wait.
          if (!result) return false;
          last = *result;
          return ok(last);
        },
        60s, 200ms);
    return last;
  }

 private:
  uint16_t port_;
  Fetch fetch_;
  std::optional<support::Process> proc_;
};

double valueOf(const json::value& sample) {
  // The query API gives a sample as a pair of time and value, with the value as a string: [12.5,
  // "3"] yields 3.0.
  return std::stod(std::string(sample.at("value").as_array().at(1).as_string()));
}
std::string label(const json::value& sample, std::string_view name) {
  const json::object& metric = sample.at("metric").as_object();
  auto it = metric.find(name);
  // A missing label reads as the empty string, which is also how Prometheus treats a label that is
  // not set.
  return it == metric.end() ? "" : std::string(it->value().as_string());
}

bool nonEmpty(const json::array& result) { return !result.empty(); }

struct Service {
  // Samples each second and draws every two, so the series that depend on a finished pass appear
  // within seconds. The port is chosen by the test, since the scrape configuration has to name it.
  explicit Service(const support::TempDir& dir, std::vector<std::string> prefix = {})
      : Port(support::FreePort()),
        Proc({.Args = {"-o", dir.File("graficas"), "-state", dir.File("estado"), "-i", "1s", "-t",
                       "2s", "-s", std::to_string(Port), "-b", "127.0.0.1"},
              .Prefix = std::move(prefix)}) {}
  bool Serving() { return Proc.WaitForErr("msg=\"servidor HTTP escuchando\""); }

  // Must stay declared before Proc: members are initialized in this order, and Proc's arguments
  // read Port.
  uint16_t Port;
  support::Process Proc;
};

// Follows one service through its life as Prometheus sees it: series first, then no alert while it
// runs, then the alert after a clean stop. The alert is checked on both sides of the stop, so a
// rule that is active from the start would fail too.
TEST(MetricsScrape, PrometheusStoresTheServicesSeriesAndAlertsOnceItStops) {
  if (!support::HaveCommand("prometheus")) GTEST_SKIP() << "falta prometheus (paquete prometheus)";
  support::TempDir dir;
  Service svc(dir);
  ASSERT_TRUE(svc.Serving()) << svc.Proc.Err();
  Prometheus prom(dir, svc.Port);
  ASSERT_TRUE(prom.Ready()) << prom.Err();

  json::array steps = prom.Await("velandra_steps_total", [](const json::array& r) {
    // Two steps and not one, so that the counter is seen to have moved on from its first step.
    return r.size() == 1 && valueOf(r[0]) >= 2;
  });
  // Fatal on purpose: the lines after it index the result, which may be empty if Await ran out of
  // time.
  ASSERT_EQ(steps.size(), 1u) << json::serialize(steps) << prom.Err();
  EXPECT_EQ(label(steps[0], "job"), "velandra");
  EXPECT_EQ(label(steps[0], "instance"), "127.0.0.1:" + std::to_string(svc.Port));

  // Prometheus's own scrapes cross loopback, so its bytes grow.
  json::array lo = prom.Await(
      "velandra_validated_bytes_total{device=\"lo\"}",
      [](const json::array& r) { return r.size() == 2 && valueOf(r[0]) > 0 && valueOf(r[1]) > 0; });
  ASSERT_EQ(lo.size(), 2u) << json::serialize(lo);
  std::set<std::string> directions{label(lo[0], "direction"), label(lo[1], "direction")};
  EXPECT_EQ(directions, (std::set<std::string>{"rx", "tx"}));

  json::array last = prom.Await("velandra_last_step_timestamp_seconds", nonEmpty);
  ASSERT_EQ(last.size(), 1u);
  // The stored value is as old as the latest scrape and step, so it is compared with the clock
  // loosely, within a minute either way.
  EXPECT_NEAR(valueOf(last[0]), static_cast<double>(std::time(nullptr)), 60);
  json::array build = prom.Await("velandra_build_info", nonEmpty);
  ASSERT_EQ(build.size(), 1u);
  EXPECT_NE(label(build[0], "version"), "");
  json::array passes = prom.Await("velandra_last_pass_images{result=\"drawn\"}", nonEmpty);
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_GT(valueOf(passes[0]), 0);
  json::array open = prom.Await("velandra_http_connections_open", nonEmpty);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_GE(valueOf(open[0]), 1) << "the scrape's own connection";

  // Prometheus keeps an ALERTS series only while an alert is pending or firing, so an empty result
  // means it is inactive. The query itself must succeed, or a failure would pass for an empty
  // result.
  auto alerts = prom.Query("ALERTS{alertname=\"VelandraServiceNotRecording\"}");
  ASSERT_TRUE(alerts);
  EXPECT_TRUE(alerts->empty()) << json::serialize(*alerts);

  svc.Proc.Signal(SIGTERM);
  ASSERT_EQ(svc.Proc.ExitStatus(60s), 0) << svc.Proc.Err();
  // Pending is the state an alert enters as soon as its expression holds, so the test need not sit
  // through the rule's waiting time until it fires.
  json::array pending = prom.Await(
      "ALERTS{alertname=\"VelandraServiceNotRecording\",alertstate=\"pending\"}", nonEmpty);
  ASSERT_EQ(pending.size(), 1u) << prom.Err();
  EXPECT_EQ(label(pending[0], "instance"), "127.0.0.1:" + std::to_string(svc.Port));
}

// What the scrape reads is the text the binary serves: promtool has nothing to
// say of it, and HEAD gives its header fields alone.
TEST(MetricsScrape, TheServedTextPassesPromtoolAndHeadGivesItsHeaderAlone) {
  if (!support::HaveCommand("promtool")) GTEST_SKIP() << "falta promtool (paquete prometheus)";
  support::TempDir dir;
  Service svc(dir);
  ASSERT_TRUE(svc.Serving()) << svc.Proc.Err();
  // Declared outside the wait so that the reply which ended it is the one checked below and given
  // to promtool.
  support::HttpReply get;
  ASSERT_TRUE(support::WaitUntil(
      [&] {
        get = support::HttpGet(svc.Port, "/metrics");
        // The line feed before the name and the brace after it make this match a sample line and
        // not the HELP or TYPE comment. The wait lasts until the text includes the results of a
        // pass.
        return get.Body.find("\nvelandra_last_pass_images{") != std::string::npos;
      },
      60s, 100ms))
      << get.Head << get.Body;
  EXPECT_EQ(get.Status, 200);
  EXPECT_EQ(get.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  support::WriteFile(dir.File("metrics.txt"), get.Body);
  // promtool reads the metrics from standard input, hence the shell and its redirection. The path
  // travels in the environment and is expanded inside quotes, so no character in it is read as
  // shell syntax.
  support::Outcome check = support::Run({.Args = {"-c", "promtool check metrics < \"$IN\""},
                                         .Program = "sh",
                                         .Env = {"IN=" + dir.File("metrics.txt")}});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  // Both streams must be empty as well, so a remark that leaves the exit status at zero still
  // fails the test.
  EXPECT_EQ(check.Out + check.Err, "");

  support::HttpReply head = support::HttpGet(svc.Port, "/metrics", "HEAD");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Header("Content-Type"), get.Header("Content-Type"));
  // Only its presence is checked: the text may change between the two requests, so its length need
  // not equal that of the GET.
  EXPECT_FALSE(head.Header("Content-Length").empty()) << head.Head;
  EXPECT_EQ(head.Body, "");

  svc.Proc.Signal(SIGTERM);
  EXPECT_EQ(svc.Proc.ExitStatus(60s), 0) << svc.Proc.Err();
}

// Runs `fn` on a thread of its own inside the namespace `ns`.
support::HttpReply inNamespace(const support::NamedNetns& ns,
                               const std::function<support::HttpReply()>& fn) {
  // Keeps its default value if the namespace cannot be opened or entered; `fn` is then not run at
  // all, rather than run in the wrong namespace.
  support::HttpReply reply;
  // setns moves just the calling thread, and this one ends here, so the test's own thread stays
  // where it was. The join also keeps the captured references valid.
  std::thread([&] {
    const int fd = ::open(ns.File().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // A socket belongs to the namespace its thread is in when it is created, so `fn` has to open
    // its connection after this call.
    if (::setns(fd, CLONE_NEWNET) == 0) reply = fn();
    ::close(fd);
  }).join();
  return reply;
}

// Names the kernel takes (no slash, colon or blank, at most 15 bytes) with
// what the format escapes, UTF-8, a byte that is none, and the format's own
// punctuation: two veth pairs, each end with one.
const std::vector<std::string> kOddNames = {"q\"u\\o",
                                            "e\xc3\xb1"
                                            "e\xff",
                                            "\\n", "x{y}=z,"};

TEST(MetricsScrape, OddInterfaceNamesReachPrometheusAsTheirNames) {
  if (std::string why = support::NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  if (!support::HaveCommand("prometheus")) GTEST_SKIP() << "falta prometheus (paquete prometheus)";
  support::NamedNetns ns("vlnd-met-" + support::UniqueTag());
  ASSERT_TRUE(ns.Ok());
  // Takes the names two at a time: indexes 0 and 1 make the first pair, 2 and 3 the second.
  for (size_t i = 0; i + 1 < kOddNames.size(); i += 2) {
    ASSERT_TRUE(ns.Ip("link add name " + kOddNames[i] + " type veth peer name " + kOddNames[i + 1]))
        << kOddNames[i];
  }
  // Done once both pairs exist, as a veth end has a carrier only while its peer is up too.
  for (const std::string& name : kOddNames) ASSERT_TRUE(ns.Ip("link set " + name + " up")) << name;
  support::TempDir dir;
  Service svc(dir, ns.Exec());
  ASSERT_TRUE(svc.Serving()) << svc.Proc.Err();
  // Prometheus listens on the namespace's own loopback, which the test's thread cannot reach, so
  // each request goes through inNamespace. `ns` is captured by reference and is declared before
  // `prom`, so it outlives it.
  Prometheus prom(dir, svc.Port, ns.Exec(), [&](uint16_t port, const std::string& target) {
    return inNamespace(ns, [&] { return support::HttpGet(port, target); });
  });
  ASSERT_TRUE(prom.Ready()) << prom.Err();

  // A new network namespace comes with its own loopback interface, so "lo" is expected beside the
  // four names.
  std::set<std::string> want{"lo"};
  // A label value has to be valid UTF-8, so the name with the byte 0xFF cannot arrive as it is;
  // what is expected is the form ValidUTF8 gives it.
  for (const std::string& name : kOddNames) want.insert(base::ValidUTF8(name));
  std::set<std::string> got;
  prom.Await("velandra_validated_bytes_total{direction=\"rx\"}", [&](const json::array& r) {
    // Emptied at each try, so a name from an earlier answer cannot complete the set. The sets must
    // be equal: an extra device fails as much as a missing one.
    got.clear();
    for (const json::value& sample : r) got.insert(label(sample, "device"));
    return got == want;
  });
  EXPECT_EQ(got, want);
  // Prometheus writes `up` itself for each scrape, and sets it to 0 when the text does not parse.
  // One badly escaped name would spoil the whole scrape, not just its own line.
  auto up = prom.Query("up{job=\"velandra\"}");
  ASSERT_TRUE(up && up->size() == 1);
  EXPECT_EQ(valueOf((*up)[0]), 1) << "every scrape was taken whole";

  svc.Proc.Signal(SIGTERM);
  EXPECT_EQ(svc.Proc.ExitStatus(60s), 0) << svc.Proc.Err();
}

}  // namespace
}  // namespace velandra::e2e
