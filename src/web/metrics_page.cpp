#include "web/metrics_page.h"

#include "web/metrics_text.h"

namespace velandra::web {

base::Result<std::string> MetricsPage(const Site& site, const Request& req) {
  (void)req;
  if (!site.Metrics) return base::Fail(base::Error("sin cifras del servicio"));
  MetricsRecord record{.Service = site.Metrics(), .Connections = {}};
  if (site.Connections) record.Connections = site.Connections();
  return MetricsText(record);
}

}  // namespace velandra::web
