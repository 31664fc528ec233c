#include "graph/view.h"

#include <chrono>

namespace velandra::graph {

const std::array<View, 3>& Views() {
  using std::chrono::hours;
  static const std::array<View, 3> views{{
      {"dia", "Diaria (últimas 24 horas)", hours(24), 60, "1 min"},
      {"mes", "Mensual (últimos 30 días)", hours(30 * 24), 1800, "30 min"},
      {"anual", "Anual (últimos 365 días)", hours(365 * 24), 21600, "6 h"},
  }};
  return views;
}

std::string ImageFileName(std::string_view file_base, const View& view) {
  std::string name;
  name.reserve(file_base.size() + 1 + view.Suffix.size() + 4);
  name.append(file_base).append("-").append(view.Suffix).append(".png");
  return name;
}

}  // namespace velandra::graph
