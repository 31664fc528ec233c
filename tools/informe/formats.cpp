#include "informe/formats.h"

namespace velandra::informe {

base::Status Write(const Report& r, const Calendar& cal, Format f, const Emit& emit) {
  switch (f) {
    case Format::Text:
      return Text(r, cal, emit);
    case Format::JSON:
      return JSON(r, cal, emit);
    case Format::CSV:
      return CSV(r, cal, emit);
    case Format::OpenMetrics:
      return emit(OpenMetrics(r, cal));
  }
  return {};
}

std::string Render(const Report& r, const Calendar& cal, Format f) {
  std::string out;
  (void)Write(r, cal, f, [&](std::string_view piece) -> base::Status {
    out += piece;
    return {};
  });
  return out;
}

}  // namespace velandra::informe
