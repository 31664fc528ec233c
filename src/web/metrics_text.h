// The figures of /metrics as text in the Prometheus exposition format 0.0.4:
// one family per figure, each with its HELP and TYPE lines, label values
// escaped and made valid UTF-8 whatever bytes an interface name holds.
//
//   res.set(http::field::content_type, kMetricsContentType);
//   res.body().Append(MetricsText(record));
#pragma once

#include <string>
#include <string_view>

#include "web/metrics_record.h"

namespace velandra::web {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const MetricsRecord& record);

}  // namespace velandra::web
