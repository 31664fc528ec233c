// What the formats share: the named rows of the summary and the lists of each
// section, in the order every format writes them.
#pragma once

#include <string_view>
#include <vector>

#include "informe/report.h"

namespace velandra::informe {

struct NamedRow {
  // Machine name ("hoy", "este_mes") and the text table's label ("hoy", "este mes").
  std::string_view Key;
  std::string_view Label;
  const informe::Row* Row;
};

// The summary rows of `r`: the billing period only when it does not simply
// repeat the calendar month.
std::vector<NamedRow> SummaryRows(const Report& r, const IfaceReport& i);

struct NamedList {
  std::string_view Key;    // "horas", "dias", ...
  std::string_view Title;  // "Horas", "Días", ...
  // The name of one row's period in the CSV ("hora", "dia", ..., "top").
  std::string_view RowKind;
  const std::vector<Row>* Rows;
};

// The lists that `r` asked for, in a fixed order.
std::vector<NamedList> Lists(const Report& r, const IfaceReport& i);

}  // namespace velandra::informe
