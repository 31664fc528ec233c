// The ways a report is written, piece by piece so that a large report is
// never held whole in memory. Each is a row of Formats(), its writer in a
// file of its own.
//
//   const informe::Format* json = informe::FindFormat("json");
//   auto st = informe::Write(report, cal, *json,
//                            [&](std::string_view piece) { return sink.Write(piece); });
//   std::string whole = informe::Render(report, cal, *informe::FindFormat("csv"));
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "informe/calendar.h"
#include "informe/report.h"

namespace velandra::informe {

// Takes each piece of a document in order.
using Emit = std::function<base::Status(std::string_view)>;

// Writes the document of a report through `emit`, stopping at its first failure.
using Writer = base::Status (*)(const Report& r, const Calendar& cal, const Emit& emit);

struct Format {
  // As -f takes it: "texto", "json".
  std::string_view Name;
  // What the help says of it, after the name.
  std::string_view Help;
  informe::Writer Writer;
  // Holds only the current periods, whatever -p asks for.
  bool CurrentOnly = false;
};

// Every format, in the order the help lists them; the first is the default.
std::span<const Format> Formats();

// The format named `name`, or null.
const Format* FindFormat(std::string_view name);

// The document of `r` in format `f`, through `emit`. Stops at the first
// failure of `emit` and returns it.
base::Status Write(const Report& r, const Calendar& cal, const Format& f, const Emit& emit);

// The whole document as one text.
std::string Render(const Report& r, const Calendar& cal, const Format& f);

}  // namespace velandra::informe
