// Byte amounts as people write them: decimal units for output, as the graphs
// write rates, and both decimal and binary units for input.
//
//   informe::FormatBytes(1500000);          // "1.50 MB"
//   informe::ParseBytes("200GiB");          // 214748364800
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velandra::informe {

// Three significant digits in the largest decimal unit not above the amount:
// "999 B", "1.50 KB", "12.3 MB", "123 GB"; "TB" is the largest unit.
std::string FormatBytes(double bytes);

// A positive amount with a unit, with or without a fraction: "500GB", "1.5TB",
// "200GiB". Units are B, KB, MB, GB, TB, PB (powers of 1000) and KiB, MiB,
// GiB, TiB, PiB (powers of 1024), in any letter case. Nothing for anything
// else, a bare number included, and for amounts beyond 2^64 - 1 bytes.
std::optional<uint64_t> ParseBytes(std::string_view text);

}  // namespace velandra::informe
