/*
 * Turns one interface's figures into the strings shown: TextsOf has StateOf judge each rate, then
 * formats rates, totals and coverage through the traffic helpers. An unknown interface gets only
 * the no-data rate texts; its totals stay empty.
 */
#include "web/figure_texts.h"

#include <fmt/format.h>

#include <chrono>

#include "traffic/amounts.h"

namespace velandra::web {
namespace {

// Less than a tenth of a second a day missing is rounding, not a gap.
constexpr double kFull = 1 - 1e-6;

std::string rateText(const IfaceFigures& f, const std::optional<double>& bps, const Figures& all,
                     base::Time now) {
  switch (StateOf(f, bps, all, now)) {
    // StateOf returns Known only for a rate that holds a value, which the dereference needs.
    case RateState::Known:
      return traffic::FormatBPS(*bps);
    case RateState::Distrusted:
      return std::string(kDistrusted);
    case RateState::NoRecentData:
      break;
  }
  return std::string(kNoRecentData);
}

}  // namespace

std::string TotalText(const traffic::PeriodTotal& t) {
  std::string out = t.Approximate ? "~" : "";
  return out + traffic::FormatBytes(static_cast<double>(t.Total()));
}

std::string TotalDetail(const traffic::PeriodTotal& t) {
  std::string out = "RX " + traffic::FormatBytes(static_cast<double>(t.RX)) + " · TX " +
                    traffic::FormatBytes(static_cast<double>(t.TX));
  if (t.Coverage() < kFull) out += " · cobertura " + traffic::FormatCoverage(t.Coverage());
  return out;
}

std::string TimeOfDay(const base::TimeZone& zone, base::Time t) {
  const auto local = zone.ToLocal(std::chrono::floor<std::chrono::seconds>(t));
  // Seconds since local midnight: 52330 is 14 h (50400), 32 min (1920) and 10 s, hence "14:32:10".
  const auto s = (local - std::chrono::floor<date::days>(local)).count();
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

FigureTexts TextsOf(const IfaceFigures* f, const Figures& all, base::Time now) {
  FigureTexts t;
  if (f == nullptr) {
    t.RX = t.TX = kNoRecentData;
    return t;
  }
  t.RX = rateText(*f, f->RXBPS, all, now);
  t.TX = rateText(*f, f->TXBPS, all, now);
  // RX stands for both directions: presence and the age of the step are shared, so TX can differ
  // only between Known and Distrusted, and a distrusted rate still shows its time.
  if (StateOf(*f, f->RXBPS, all, now) != RateState::NoRecentData) {
    t.When = "a las " + TimeOfDay(*all.Zone, f->LastStep);
  }
  t.Today = TotalText(f->Today);
  t.Month = TotalText(f->Month);
  t.TodayDetail = TotalDetail(f->Today);
  t.MonthDetail = TotalDetail(f->Month);
  return t;
}

}  // namespace velandra::web
