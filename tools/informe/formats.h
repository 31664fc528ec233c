// The four ways a report is written, piece by piece so that a large report is
// never held whole in memory.
//
//   auto st = informe::Write(report, cal, informe::Format::JSON,
//                            [&](std::string_view piece) { return sink.Write(piece); });
//   std::string whole = informe::Render(report, cal, informe::Format::CSV);
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "informe/calendar.h"
#include "informe/report.h"

namespace velandra::informe {

enum class Format { Text, JSON, CSV, OpenMetrics };

// Takes each piece of a document in order.
using Emit = std::function<base::Status(std::string_view)>;

// An aligned table per interface and section, in Spanish, with decimal units.
base::Status Text(const Report& r, const Calendar& cal, const Emit& emit);

// One object: "generado", "zona", "corte", "interfaces" (see the man page for
// every field). Bytes are integers, times RFC 3339 with the local offset,
// coverage a fraction from 0 to 1.
base::Status JSON(const Report& r, const Calendar& cal, const Emit& emit);

// A header row, then one row per period of every section and interface.
base::Status CSV(const Report& r, const Calendar& cal, const Emit& emit);

// The current day's, month's and billing period's bytes, coverage and
// approximate flag per interface and direction, ended by "# EOF".
std::string OpenMetrics(const Report& r, const Calendar& cal);

// The document of `r` in format `f`, through `emit`: one piece per interface
// (the OpenMetrics families span every interface and come in one piece).
// Stops at the first failure of `emit` and returns it.
base::Status Write(const Report& r, const Calendar& cal, Format f, const Emit& emit);

// The whole document as one text.
std::string Render(const Report& r, const Calendar& cal, Format f);

}  // namespace velandra::informe
