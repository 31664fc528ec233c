#include "informe/sections.h"

namespace velandra::informe {

std::vector<NamedRow> SummaryRows(const Report& r, const IfaceReport& i) {
  std::vector<NamedRow> out{
      {"hoy", "hoy", &i.Sum.Today},
      {"ayer", "ayer", &i.Sum.Yesterday},
      {"este_mes", "este mes", &i.Sum.ThisMonth},
      {"mes_pasado", "mes pasado", &i.Sum.LastMonth},
      {"este_anio", "este año", &i.Sum.ThisYear},
  };
  if (r.CutDay != 1) out.push_back({"esta_facturacion", "esta facturación", &i.Sum.ThisBilling});
  return out;
}

std::vector<NamedList> Lists(const Report& r, const IfaceReport& i) {
  std::vector<NamedList> out;
  auto add = [&](unsigned bit, NamedList list) {
    if (r.Sections & bit) out.push_back(list);
  };
  add(kHours, {"horas", "Horas", "hora", &i.Hours});
  add(kDays, {"dias", "Días", "dia", &i.Days});
  add(kWeeks, {"semanas", "Semanas", "semana", &i.Weeks});
  add(kMonths, {"meses", "Meses", "mes", &i.Months});
  add(kBilling, {"facturacion", "Periodos de facturación", "facturacion", &i.Billing});
  add(kYears, {"anios", "Años", "anio", &i.Years});
  add(kTop, {"top", "Días de más tráfico", "top", &i.TopDays});
  return out;
}

}  // namespace velandra::informe
