#include "web/metrics_text.h"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

#include "base/quote.h"

namespace velandra::web {
namespace {

// Seconds as a decimal number, to the nanosecond.
std::string seconds(int64_t nanos) {
  const bool negative = nanos < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(nanos) : static_cast<uint64_t>(nanos);
  std::string text = fmt::format("{}{}", negative ? "-" : "", magnitude / 1'000'000'000);
  uint64_t fraction = magnitude % 1'000'000'000;
  if (fraction == 0) return text;
  std::string digits = fmt::format("{:09}", fraction);
  digits.erase(digits.find_last_not_of('0') + 1);
  return text + "." + digits;
}

std::string seconds(base::Time t) { return seconds(base::UnixNanos(t)); }
std::string seconds(base::Duration d) { return seconds(d.count()); }

// Writes the exposition, a family at a time.
class Writer {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }
  template <typename Value>
  void Sample(std::string_view name, const Value& value) {
    fmt::format_to(std::back_inserter(out_), "{} {}\n", name, value);
  }
  // `labels` is the text between the braces, its values escaped already.
  template <typename Value>
  void Sample(std::string_view name, std::string_view labels, const Value& value) {
    fmt::format_to(std::back_inserter(out_), "{}{{{}}} {}\n", name, labels, value);
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

void service(Writer& w, const ServiceFigures& s) {
  w.Family("velandra_build_info", "gauge",
           "Versión de velandra que sirve estas métricas; el valor es siempre 1.");
  w.Sample("velandra_build_info", "version=" + base::QuoteLabelValue(s.Version), 1);
  w.Family("velandra_start_time_seconds", "gauge",
           "Momento en que se abrió el servicio, en segundos Unix.");
  w.Sample("velandra_start_time_seconds", seconds(s.Start));
  w.Family("velandra_sampling_interval_seconds", "gauge",
           "Periodo de muestreo del servicio (-i), en segundos.");
  w.Sample("velandra_sampling_interval_seconds", seconds(s.SampleInterval));

  w.Family("velandra_steps_total", "counter",
           "Pasos de muestreo cuyos intervalos se guardaron en el historial.");
  w.Sample("velandra_steps_total", s.Steps);
  w.Family("velandra_last_step_timestamp_seconds", "gauge",
           "Momento con que se guardó el último paso de muestreo, en segundos Unix.");
  if (s.LastStep) w.Sample("velandra_last_step_timestamp_seconds", seconds(*s.LastStep));
  w.Family("velandra_commit_failures_total", "counter",
           "Pasos de muestreo que no se pudieron guardar en el historial.");
  w.Sample("velandra_commit_failures_total", s.CommitFailures);
  w.Family("velandra_distrusted_intervals_total", "counter",
           "Intervalos o sentidos descartados por no ser fiables, por motivo.");
  for (const Distrusted& d : s.Distrusted) {
    w.Sample("velandra_distrusted_intervals_total", "reason=" + base::QuoteLabelValue(d.Reason),
             d.Count);
  }
  w.Family("velandra_validated_bytes_total", "counter",
           "Bytes de intervalos validados y guardados desde que se abrió el servicio, por "
           "interfaz y sentido.");
  for (const DeviceBytes& d : s.Devices) {
    const std::string device = "device=" + base::QuoteLabelValue(d.Device);
    w.Sample("velandra_validated_bytes_total", device + ",direction=\"rx\"", d.RX);
    w.Sample("velandra_validated_bytes_total", device + ",direction=\"tx\"", d.TX);
  }

  w.Family("velandra_render_passes_total", "counter", "Pasadas de dibujo de las gráficas hechas.");
  w.Sample("velandra_render_passes_total", s.Passes);
  w.Family("velandra_last_pass_timestamp_seconds", "gauge",
           "Momento en que terminó la última pasada de dibujo, en segundos Unix.");
  w.Family("velandra_last_pass_duration_seconds", "gauge",
           "Duración de la última pasada de dibujo, en segundos.");
  w.Family("velandra_last_pass_images", "gauge",
           "Gráficas de la última pasada de dibujo: escritas (drawn) o fallidas (failed).");
  if (s.LastPass) {
    w.Sample("velandra_last_pass_timestamp_seconds", seconds(s.LastPass->End));
    w.Sample("velandra_last_pass_duration_seconds", seconds(s.LastPass->Took));
    w.Sample("velandra_last_pass_images", "result=\"drawn\"", s.LastPass->Drawn);
    w.Sample("velandra_last_pass_images", "result=\"failed\"", s.LastPass->Failed);
  }
}

void connections(Writer& w, const ConnectionFigures& c) {
  w.Family("velandra_http_connections_open", "gauge", "Conexiones HTTP abiertas ahora.");
  w.Sample("velandra_http_connections_open", c.Open);
  w.Family("velandra_http_refusals_total", "counter",
           "Conexiones HTTP rechazadas por el límite de conexiones.");
  w.Sample("velandra_http_refusals_total", c.Refused);
}

}  // namespace

std::string MetricsText(const MetricsRecord& record) {
  Writer w;
  service(w, record.Service);
  connections(w, record.Connections);
  return w.Take();
}

}  // namespace velandra::web
