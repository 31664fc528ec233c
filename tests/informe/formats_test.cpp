// Every format read back by a real parser, names that need escaping included.
#include <gtest/gtest.h>

#include "base/zone.h"
#include "history.h"
#include "informe/formats.h"
#include "support/files.h"
#include "tools.h"

namespace velandra::informe {
namespace {

// A quote, a backslash, a comma, a line feed and a byte that is not UTF-8:
// the registry holds names as bytes.
const std::string kOdd = "a\"b\\c,d\ne\xff";
// How python3 prints it once parsed: the stray byte became U+FFFD.
const std::string kOddRepr = "'a\"b\\\\c,d\\ne\xEF\xBF\xBD'";

class FormatsTest : public testing::Test {
 protected:
  void SetUp() override {
    int64_t day = Utc(2025, 5, 6);
    h_.Steady("eth0", day - 2 * 86400, day + 12 * 3600, 1000, 100);
    h_.Steady(kOdd, day, day + 6 * 3600, 7, 3, 600, 9);
    now_ = day + 12 * 3600;
    report_ = h_.Build("Europe/Madrid", now_, Ask(kAll, 15));
    ASSERT_EQ(report_.Ifaces.size(), 2u);
  }

  std::string Render(std::string_view format) {
    return informe::Render(report_, cal_, *FindFormat(format));
  }

  History h_;
  int64_t now_ = 0;
  Report report_;
  Calendar cal_{base::LocateZone("Europe/Madrid")};
};

TEST_F(FormatsTest, JSONReadsBackWithEveryField) {
  if (!support::HaveCommand("/usr/bin/python3"))
    GTEST_SKIP() << "/usr/bin/python3 no está instalado";
  auto r = RunWith(h_.Dir(), Render("json"), R"(/usr/bin/python3 -c '
import json, os
d = json.load(open(os.environ["IN"], encoding="utf-8"))
print(d["generado"], d["zona"], d["corte"])
for i in d["interfaces"]:
    h = i["resumen"]["hoy"]
    assert set(h) == {"inicio", "fin", "rx_bytes", "tx_bytes", "total_bytes", "rx_bps", "tx_bps",
                      "cobertura", "cobertura_rx", "cobertura_tx", "aproximado"}, sorted(h)
    assert isinstance(h["rx_bytes"], int) and isinstance(h["aproximado"], bool)
    assert h["total_bytes"] == h["rx_bytes"] + h["tx_bytes"]
    print(repr(i["nombre"]), h["inicio"], h["rx_bytes"], h["tx_bytes"], h["cobertura"],
          len(i["horas"]), len(i["dias"]), i["dias"][-1]["fin"],
          i["resumen"]["prevision_hoy"]["rx_bytes"], "esta_facturacion" in i["resumen"])
')");
  ASSERT_EQ(r.Status, 0) << r.Out;
  const auto& eth0 = *Find(report_, "eth0");
  // The odd one moved 7 and 3 bytes a second from 02:00 to 08:00 local time.
  std::string expected =
      "2025-05-06T14:00:00+02:00 Europe/Madrid 15\n" + kOddRepr +
      " 2025-05-06T00:00:00+02:00 151200 64800 0.42857142857142855 13 1 "
      "2025-05-07T00:00:00+02:00 403200 True\n"
      "'eth0' 2025-05-06T00:00:00+02:00 " +
      std::to_string(eth0.Sum.Today.RX) + " " + std::to_string(eth0.Sum.Today.TX) + " 1 " +
      std::to_string(eth0.Hours.size()) + " " + std::to_string(eth0.Days.size()) +
      " 2025-05-07T00:00:00+02:00 " + std::to_string(eth0.Sum.TodayForecast.RX) + " True\n";
  EXPECT_EQ(r.Out, expected);
}

TEST_F(FormatsTest, CSVReadsBackRowByRow) {
  if (!support::HaveCommand("/usr/bin/python3"))
    GTEST_SKIP() << "/usr/bin/python3 no está instalado";
  auto r = RunWith(h_.Dir(), Render("csv"), R"(/usr/bin/python3 -c '
import csv, os
rows = list(csv.reader(open(os.environ["IN"], encoding="utf-8", newline="")))
print(",".join(rows[0]))
assert all(len(r) == len(rows[0]) for r in rows), [len(r) for r in rows]
for r in rows[1:]:
    if r[1] in ("hoy", "prevision_hoy", "top"):
        print(repr(r[0]), r[1], r[2], r[5], r[6], r[7], r[13])
')");
  ASSERT_EQ(r.Status, 0) << r.Out;
  auto lines = support::Lines(r.Out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            "interfaz,periodo,etiqueta,inicio,fin,rx_bytes,tx_bytes,total_bytes,rx_bps,tx_bps,"
            "cobertura,cobertura_rx,cobertura_tx,aproximado");
  const Row& today = Find(report_, "eth0")->Sum.Today;
  EXPECT_EQ(lines[1], kOddRepr + " hoy 2025-05-06 151200 64800 216000 0");
  // Made from 6 of the 14 hours so far: marked as an extrapolation of little.
  EXPECT_EQ(lines[2], kOddRepr + " prevision_hoy  403200 172800 576000 1");
  EXPECT_EQ(lines[3], kOddRepr + " top 2025-05-06 151200 64800 216000 0");
  EXPECT_EQ(lines[4], "'eth0' hoy 2025-05-06 " + std::to_string(today.RX) + " " +
                          std::to_string(today.TX) + " " + std::to_string(today.Total()) + " 0");
}

TEST_F(FormatsTest, OpenMetricsPassesPromtoolAndTheClientParser) {
  std::string doc = Render("openmetrics");
  if (!support::HaveCommand("promtool"))
    GTEST_SKIP() << "promtool (paquete prometheus) no está instalado";
  auto check = RunWith(h_.Dir(), doc, "promtool check metrics < \"$IN\"");
  EXPECT_EQ(check.Status, 0) << check.Out << doc;
  EXPECT_EQ(check.Out, "");

  if (!support::HaveCommand("/usr/bin/python3"))
    GTEST_SKIP() << "/usr/bin/python3 no está instalado";
  auto parsed = RunWith(h_.Dir(), doc, R"(/usr/bin/python3 -c '
import os
from prometheus_client.openmetrics.parser import text_string_to_metric_families
for f in text_string_to_metric_families(open(os.environ["IN"], encoding="utf-8").read()):
    for s in f.samples:
        if s.labels.get("period") == "day":
            print(f.type, s.name, repr(s.labels.get("device")), s.labels.get("direction"), s.value)
')");
  ASSERT_EQ(parsed.Status, 0) << parsed.Out;
  const auto& eth0 = *Find(report_, "eth0");
  std::string e = "'eth0'";
  EXPECT_EQ(
      parsed.Out,
      "gauge velandra_traffic_bytes " + kOddRepr + " rx 151200\n" +
          "gauge velandra_traffic_bytes " + kOddRepr + " tx 64800\n" +
          "gauge velandra_traffic_bytes " + e + " rx " + std::to_string(eth0.Sum.Today.RX) + "\n" +
          "gauge velandra_traffic_bytes " + e + " tx " + std::to_string(eth0.Sum.Today.TX) + "\n" +
          "gauge velandra_traffic_coverage_ratio " + kOddRepr + " rx 0.42857142857142855\n" +
          "gauge velandra_traffic_coverage_ratio " + kOddRepr + " tx 0.42857142857142855\n" +
          "gauge velandra_traffic_coverage_ratio " + e + " rx 1\n" +
          "gauge velandra_traffic_coverage_ratio " + e + " tx 1\n" +
          "gauge velandra_traffic_approximate " + kOddRepr + " None 0\n" +
          "gauge velandra_traffic_approximate " + e + " None 0\n" +
          "gauge velandra_traffic_period_start_timestamp_seconds None None " +
          std::to_string(Utc(2025, 5, 5, 22)) + "\n" + "gauge velandra_traffic_forecast_bytes " +
          kOddRepr + " rx 403200\n" + "gauge velandra_traffic_forecast_bytes " + kOddRepr +
          " tx 172800\n" + "gauge velandra_traffic_forecast_bytes " + e + " rx " +
          std::to_string(eth0.Sum.TodayForecast.RX) + "\n" +
          "gauge velandra_traffic_forecast_bytes " + e + " tx " +
          std::to_string(eth0.Sum.TodayForecast.TX) + "\n");
}

// A sum over a label must count each byte once: the series of every label set
// are the parts, and no series repeats their total.
TEST_F(FormatsTest, OpenMetricsSumsOverDirectionGiveTheTotal) {
  std::string doc = Render("openmetrics");
  uint64_t sum = 0;
  for (const std::string& line :
       support::LinesWith(doc, "velandra_traffic_bytes{device=\"eth0\"")) {
    if (line.find("period=\"month\"") == std::string::npos) continue;
    sum += std::stoull(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(sum, Find(report_, "eth0")->Sum.ThisMonth.Total());
}

// Characters, not bytes: "año" is three columns wide.
size_t columns(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The code points of `s`, each as its UTF-8 bytes.
std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) out.emplace_back();
    out.back() += c;
  }
  return out;
}

TEST_F(FormatsTest, TextRightAlignsEveryFigureUnderItsHeading) {
  auto lines = support::Lines(Render("texto"));
  auto at = std::find(lines.begin(), lines.end(), "eth0");
  ASSERT_NE(at, lines.end());
  const std::string& head = *(at + 2);
  ASSERT_EQ(head.substr(0, 7), "Resumen");
  auto headChars = chars(head);
  // Where each heading ends; every figure below ends in the same column.
  std::vector<size_t> ends;
  for (size_t c = 1; c < headChars.size(); ++c) {
    if (headChars[c] == " " && headChars[c - 1] != " ") ends.push_back(c - 1);
  }
  ends.push_back(headChars.size() - 1);
  ASSERT_EQ(ends.size(), 9u);  // Resumen RX TX Total Media RX Media TX Cobertura, two words twice
  for (auto row = at + 3; row != at + 9; ++row) {
    auto rc = chars(*row);
    ASSERT_EQ(rc.size(), headChars.size()) << *row;
    for (size_t e : {ends[1], ends[2], ends[3], ends[5], ends[7], ends[8]}) {
      EXPECT_NE(rc[e], " ") << *row;
      EXPECT_EQ(rc[e + 1 < rc.size() ? e + 1 : e], e + 1 < rc.size() ? " " : rc[e]) << *row;
    }
  }
  EXPECT_EQ(*(at + 3),
            "hoy" + std::string(columns(head) - columns(*(at + 3)), ' ') + (at + 3)->substr(3));
  // Six periods (the billing one too, as it begins on the 15th), then the forecasts.
  EXPECT_EQ((at + 9)->substr(0, 17), "previsión de hoy");
  EXPECT_EQ(columns(*(at + 9)), columns(head.substr(0, head.find("Total") + 5)))
      << "the forecast ends at the total";
}

TEST_F(FormatsTest, TextMarksApproximateRowsAndNothingElse) {
  Report later = h_.Build("Europe/Madrid", now_ + 40 * 86400, Ask(kDays));
  int marked = 0;
  for (const std::string& line :
       support::Lines(informe::Render(later, cal_, *FindFormat("texto")))) {
    bool mark = line.size() > 2 && line.substr(line.size() - 2) == " ~";
    marked += mark;
  }
  int approximate = 0;
  for (const auto& i : later.Ifaces) {
    for (const Row& r : i.Days) approximate += r.Approximate;
  }
  EXPECT_GT(approximate, 0);
  EXPECT_EQ(marked, approximate);
}

}  // namespace
}  // namespace velandra::informe
