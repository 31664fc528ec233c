// The exposition text of /metrics, read by the tools that scrape it: promtool's
// checks, and the Python client's parser reading back every label value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/files.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "web/metrics_text.h"

namespace velandra::web {
namespace {

using std::chrono::milliseconds;

// Interface names as a fake reader may hand them: every character that the
// format escapes, bytes that are no UTF-8, and UTF-8 that is.
const std::vector<std::string> kHostileNames = {
    "back\\slash", "q\"uote", "line\nfeed", "bad\xff\xfe", "eñe", "a{b}=c,d", "tab\there", "\\n",
};

MetricsRecord fullRecord() {
  MetricsRecord r;
  ServiceFigures& s = r.Service;
  s.Version = "0.2.0";
  s.Start = base::FromUnixSeconds(1'767'225'600);
  s.SampleInterval = std::chrono::seconds(10);
  s.Steps = 42;
  s.LastStep = base::FromUnixNanos(1'767'226'020'250'000'000);
  s.CommitFailures = 3;
  s.Distrusted = {{"clock_jump", 1}, {"counter_decreased", 2}, {"too_long", 0}};
  s.Passes = 2;
  s.LastPass = PassFigures{.End = base::FromUnixSeconds(1'767'226'000),
                           .Took = milliseconds(1500),
                           .Drawn = 6,
                           .Failed = 1};
  uint64_t bytes = 1000;
  for (const std::string& name : kHostileNames) {
    s.Devices.push_back({name, bytes, bytes + 1});
    bytes *= 10;
  }
  s.Devices.push_back({"eth0", uint64_t{1} << 63, 0});
  r.Connections = {.Open = 5, .Refused = 7};
  return r;
}

// `command` run by the shell with `text` in the file named by $IN.
support::Outcome runOn(const std::string& text, const std::string& command) {
  support::TempDir dir;
  const std::string in = dir.File("metrics.txt");
  support::WriteFile(in, text);
  return support::Run({.Args = {"-c", command}, .Program = "sh", .Env = {"IN=" + in}});
}

// The sample lines of the family `name`.
std::vector<std::string> samples(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : support::Lines(text)) {
    if (line.starts_with(name + " ") || line.starts_with(name + "{")) out.push_back(line);
  }
  return out;
}

TEST(MetricsText, PromtoolFindsNothingToSayWithEveryFigureOrNone) {
  if (!support::HaveCommand("promtool")) GTEST_SKIP() << "falta promtool (paquete prometheus)";
  for (const MetricsRecord& record : {fullRecord(), MetricsRecord{}}) {
    const std::string text = MetricsText(record);
    support::Outcome check = runOn(text, "promtool check metrics < \"$IN\"");
    EXPECT_EQ(check.Status, 0) << check.Out << check.Err << text;
    EXPECT_EQ(check.Out + check.Err, "") << text;
  }
}

// Each device's name comes back from the parser as it was given, its bad
// bytes as U+FFFD, and with its own values: nothing escaped leaks into
// another label or another sample.
TEST(MetricsText, TheClientParserReadsEveryDeviceNameBackWithItsBytes) {
  if (!support::HaveCommand("/usr/bin/python3")) GTEST_SKIP() << "falta /usr/bin/python3";
  const MetricsRecord record = fullRecord();
  support::Outcome parsed = runOn(MetricsText(record), R"(/usr/bin/python3 -c '
import os, sys
from prometheus_client.parser import text_string_to_metric_families
text = open(os.environ["IN"], encoding="utf-8").read()
for f in text_string_to_metric_families(text):
    if f.name != "velandra_validated_bytes":
        continue
    for s in f.samples:
        sys.stdout.buffer.write(("%s|%s|%d\0" % (s.labels["device"], s.labels["direction"], s.value)).encode())
')");
  if (parsed.Err.find("No module named") != std::string::npos) {
    GTEST_SKIP() << "falta python3-prometheus-client";
  }
  ASSERT_EQ(parsed.Status, 0) << parsed.Err;
  std::string want;
  for (const DeviceBytes& d : record.Service.Devices) {
    want += base::ValidUTF8(d.Device) + "|rx|" + std::to_string(d.RX) + '\0';
    want += base::ValidUTF8(d.Device) + "|tx|" + std::to_string(d.TX) + '\0';
  }
  EXPECT_EQ(parsed.Out, want);
}

TEST(MetricsText, TimesAndDurationsAreSecondsToTheNanosecond) {
  const std::string text = MetricsText(fullRecord());
  EXPECT_EQ(samples(text, "velandra_last_step_timestamp_seconds"),
            std::vector<std::string>{"velandra_last_step_timestamp_seconds 1767226020.25"});
  EXPECT_EQ(samples(text, "velandra_start_time_seconds"),
            std::vector<std::string>{"velandra_start_time_seconds 1767225600"});
  EXPECT_EQ(samples(text, "velandra_last_pass_duration_seconds"),
            std::vector<std::string>{"velandra_last_pass_duration_seconds 1.5"});
  EXPECT_EQ(samples(text, "velandra_sampling_interval_seconds"),
            std::vector<std::string>{"velandra_sampling_interval_seconds 10"});
  EXPECT_EQ(support::LinesWith(text, "velandra_validated_bytes_total{device=\"eth0\""),
            (std::vector<std::string>{
                "velandra_validated_bytes_total{device=\"eth0\",direction=\"rx\"} "
                "9223372036854775808",
                "velandra_validated_bytes_total{device=\"eth0\",direction=\"tx\"} 0"}));
}

// Before the first stored step and the first pass there is no time to give:
// the families are there, without a sample that would read as 1970.
TEST(MetricsText, NoStepOrPassYetGivesNoTimeOfOne) {
  const std::string text = MetricsText(MetricsRecord{});
  for (const char* name : {"velandra_last_step_timestamp_seconds", "velandra_last_pass_images",
                           "velandra_last_pass_duration_seconds"}) {
    EXPECT_EQ(support::LinesWith(text, std::string("# TYPE ") + name + " gauge").size(), 1u)
        << name;
    EXPECT_TRUE(samples(text, name).empty()) << text;
  }
  EXPECT_EQ(samples(text, "velandra_steps_total"),
            std::vector<std::string>{"velandra_steps_total 0"});
}

}  // namespace
}  // namespace velandra::web
