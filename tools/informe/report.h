// One report: the rows of every asked-for period of every chosen interface,
// all read from one state of the history.
//
//   informe::Request req{.Sections = informe::kSummary | informe::kDays};
//   auto report = informe::Build(*reader, req, now, calendar);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "config/patterns.h"
#include "informe/calendar.h"
#include "informe/loopback.h"
#include "informe/totals.h"
#include "storage/reader.h"

namespace velandra::informe {

// The parts a report may hold, to be or-ed together.
enum Section : unsigned {
  kSummary = 1u << 0,
  kHours = 1u << 1,
  kDays = 1u << 2,
  kMonths = 1u << 3,
  kBilling = 1u << 4,
  kYears = 1u << 5,
  kTop = 1u << 6,
  kWeeks = 1u << 7,
  kAll = (1u << 8) - 1,
};

struct Request {
  unsigned Sections = kSummary;
  // Shell patterns (fnmatch) of the interfaces to report: those that each
  // matches, item after item, each interface once; empty for every
  // registered interface. A parsed list, as config::NamePatterns accepts it.
  std::vector<std::string> Names;
  // Interfaces left out, whatever Names says.
  config::NamePatterns Skip;
  // The day of the month on which billing periods begin, 1-31.
  int CutDay = 1;
  // How many of the busiest days the top lists.
  int Top = 10;
  // Only the rows of the lists whose period reaches into these local days,
  // both included; the summary stays whole.
  std::optional<LocalDate> From, To;
  // When positive, only the last this many rows of each list but the top.
  int Last = 0;
  // Where the kernel lists the host's interfaces, to tell a loopback.
  std::string SysClassNet = std::string(kSysClassNet);
  // The summary is read without kSummary among Sections too (a quota checks
  // its periods); otherwise only what Sections shows is read.
  bool SummaryAlways = false;
};

// The one-screen view of an interface.
struct Summary {
  Row Today, Yesterday, ThisMonth, LastMonth, ThisYear, ThisBilling;
  Forecast TodayForecast, MonthForecast, BillingForecast;
};

struct IfaceReport {
  std::string Name;
  // A loopback interface (see IsLoopback): listed, never billed unless asked for by name.
  bool Loopback = false;
  // The first sampling step in which the service saw it (its registration),
  // where the history says: nothing of it was measured before.
  std::optional<base::Time> FirstSample;
  Summary Sum;
  // Oldest first. The lists start at the first period with any observation:
  // nothing is shown from before the interface's history begins.
  std::vector<Row> Hours, Days, Weeks, Months, Billing, Years;
  // The busiest days, the busiest first.
  std::vector<Row> TopDays;
};

struct Report {
  base::Time Now{};
  // The end of the newest sample of any interface: how recent the history is.
  std::optional<base::Time> NewestSample;
  unsigned Sections = 0;
  int CutDay = 1;
  std::vector<IfaceReport> Ifaces;
};

// Everything `req` asks for, as of `now` (whole seconds). Fails when the
// history cannot be read, or an item of Names matches no registered
// interface: "no hay historial de la interfaz \"x\"" for a plain name,
// "ninguna interfaz del historial responde a \"x*\"" for a pattern.
base::Result<Report> Build(storage::Reader& reader, const Request& req, base::Time now,
                           const Calendar& cal);

}  // namespace velandra::informe
