// The four ways a report is written. Each returns the whole document.
//
//   std::string out = informe::Render(report, cal, informe::Format::JSON);
#pragma once

#include <string>
#include <string_view>

#include "calendar.h"
#include "options.h"
#include "report.h"

namespace velandra::informe {

// An aligned table per interface and section, in Spanish, with decimal units.
std::string Text(const Report& r, const Calendar& cal);

// One object: "generado", "zona", "corte", "interfaces" (see the README for
// every field). Bytes are integers, times RFC 3339 with the local offset,
// coverage a fraction from 0 to 1.
std::string JSON(const Report& r, const Calendar& cal);

// A header row, then one row per period of every section and interface.
std::string CSV(const Report& r, const Calendar& cal);

// The current day's, month's and billing period's bytes, coverage and
// approximate flag per interface and direction, ended by "# EOF".
std::string OpenMetrics(const Report& r, const Calendar& cal);

std::string Render(const Report& r, const Calendar& cal, Format f);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD:
// interface names are bytes, the formats want characters.
std::string ValidUTF8(std::string_view text);

}  // namespace velandra::informe
