// The host's calendar as the report names it: the periods are the shared
// ones of traffic/calendar.h, and this adds what the report's formats call
// each kind.
#pragma once

#include <string_view>

#include "traffic/calendar.h"

namespace velandra::informe {

using Calendar = traffic::Calendar;
using Kind = traffic::PeriodKind;
using LocalDate = traffic::LocalDate;
using Period = traffic::Period;

// The name a period kind goes by in the machine-readable formats: "hora", "dia"...
std::string_view KindName(Kind k);

}  // namespace velandra::informe
