#include "informe/calendar.h"

namespace velandra::informe {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Hour:
      return "hora";
    case Kind::Day:
      return "dia";
    case Kind::Week:
      return "semana";
    case Kind::Month:
      return "mes";
    case Kind::Billing:
      return "facturacion";
    case Kind::Year:
      return "anio";
  }
  return "";
}

}  // namespace velandra::informe
