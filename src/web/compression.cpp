#include "web/compression.h"

#include <isa-l/igzip_lib.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "web/field_value.h"

namespace velandra::web {
namespace {

// The weight of a list element's "q" parameter, "q=0.5"; 1 without one, and
// nothing when it is not a valid weight (0 to 1, at most three decimals).
std::optional<double> weightOf(std::string_view params) {
  double weight = 1;
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view param = TrimOWS(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    const std::string_view value = param.substr(2);
    if (value.empty() || (value[0] != '0' && value[0] != '1')) return std::nullopt;
    if (value.size() > 1 && (value[1] != '.' || value.size() > 5)) return std::nullopt;
    weight = value[0] - '0';
    double place = 0.1;
    for (char c : value.substr(std::min<size_t>(2, value.size()))) {
      if (c < '0' || c > '9') return std::nullopt;
      weight += (c - '0') * place;
      place /= 10;
    }
    if (weight > 1) return std::nullopt;
  }
  return weight;
}

}  // namespace

bool AcceptsGzip(const http::request_header<>& header) {
  std::optional<double> gzip;
  std::optional<double> any;
  for (auto [it, end] = header.equal_range(http::field::accept_encoding); it != end; ++it) {
    std::string_view value = it->value();
    while (!value.empty()) {
      const size_t comma = value.find(',');
      const std::string_view element = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      const size_t semi = element.find(';');
      const std::string_view coding = TrimOWS(element.substr(0, semi));
      const auto weight =
          weightOf(semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1));
      if (!weight) continue;
      if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
        gzip = std::max(gzip.value_or(0), *weight);
      } else if (coding == "*") {
        any = std::max(any.value_or(0), *weight);
      }
    }
  }
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

base::Result<std::string> Gzip(std::string_view text) {
  if (text.size() > UINT32_MAX / 2) return base::Fail("gzip: texto demasiado grande");
  auto levelBuf = std::make_unique_for_overwrite<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream s;
  isal_deflate_stateless_init(&s);
  s.level = 1;
  s.level_buf = levelBuf.get();
  s.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  s.gzip_flag = IGZIP_GZIP;
  s.flush = NO_FLUSH;
  s.end_of_stream = 1;
  s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uint32_t>(text.size());
  int rc = COMP_OK;
  std::string out;
  // Room for a text that does not shrink, stored in blocks with their headers;
  // igzip writes what it returns, so the room is not cleared first.
  out.resize_and_overwrite(text.size() + text.size() / 64 + 1024, [&](char* data, size_t size) {
    s.next_out = reinterpret_cast<uint8_t*>(data);
    s.avail_out = static_cast<uint32_t>(size);
    rc = isal_deflate_stateless(&s);
    return rc == COMP_OK ? static_cast<size_t>(s.total_out) : 0;
  });
  if (rc != COMP_OK) return base::Fail(fmt::format("gzip: igzip falló con el código {}", rc));
  return out;
}

}  // namespace velandra::web
