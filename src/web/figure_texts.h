// The figures of one interface as the page and the live document write them:
// rates in bits per second with the graphs' units, totals in decimal bytes,
// the coverage when under 100 % and "~" before an approximate total.
//
//   web::FigureTexts t = web::TextsOf(board->ByFileBase("eth0"), *board, now);
//   t.RX;     // "12.3 Mbps", "—" (distrusted) or "sin datos recientes"
//   t.Today;  // "1.23 GB", "~1.23 GB"
#pragma once

#include <string>

#include "base/time.h"
#include "web/figures.h"

namespace velandra::web {

struct FigureTexts {
  // Each direction's rate now.
  std::string RX;
  std::string TX;
  // When that rate was measured, local time: "a las 14:32:10"; empty without a recent one.
  std::string When;
  // The totals of today and of this month.
  std::string Today;
  std::string Month;
  // Each total's parts: "RX 1.00 GB · TX 230 MB", and " · cobertura 95.0 %" when under 100 %.
  std::string TodayDetail;
  std::string MonthDetail;
};

inline constexpr std::string_view kNoRecentData = "sin datos recientes";
inline constexpr std::string_view kDistrusted = "—";

// The texts of `f` (null: an interface the figures do not know) at `now`.
FigureTexts TextsOf(const IfaceFigures* f, const Figures& all, base::Time now);

// "1.23 GB", with "~" before it when approximate.
std::string TotalText(const traffic::PeriodTotal& t);
// "RX 1.00 GB · TX 230 MB", then " · cobertura 95.0 %" when under 100 %.
std::string TotalDetail(const traffic::PeriodTotal& t);

// Local time of day "14:32:10" of `t` in `zone`.
std::string TimeOfDay(const base::TimeZone& zone, base::Time t);

}  // namespace velandra::web
