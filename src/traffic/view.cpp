#include "traffic/view.h"

#include <chrono>

namespace velandra::traffic {

const std::array<View, kViewCount>& Views() {
  using std::chrono::hours;
  static const std::array<View, kViewCount> kViews{{
      {"dia", "Diaria (últimas 24 horas)", hours(24), 60, "1 min", TickStyle::Hours, "day"},
      {"mes", "Mensual (últimos 30 días)", hours(30 * 24), 1800, "30 min", TickStyle::Days,
       "month"},
      {"anual", "Anual (últimos 365 días)", hours(365 * 24), 21600, "6 h", TickStyle::Months,
       "year"},
  }};
  return kViews;
}

std::vector<Window> ViewWindows() {
  std::vector<Window> windows;
  for (const View& view : Views()) windows.push_back({.Level = view.Level, .Length = view.Length});
  return windows;
}

}  // namespace velandra::traffic
