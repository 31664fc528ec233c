// Byte amounts as people type them, in decimal or binary units (output is
// traffic::FormatBytes, in decimal units only).
//
//   informe::ParseBytes("200GiB");          // 214748364800
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velandra::informe {

// A positive amount with a unit, with or without a fraction: "500GB", "1.5TB",
// "200GiB". Units are B, KB, MB, GB, TB, PB (powers of 1000) and KiB, MiB,
// GiB, TiB, PiB (powers of 1024), in any letter case. Nothing for anything
// else, a bare number included, and for amounts beyond 2^64 - 1 bytes.
std::optional<uint64_t> ParseBytes(std::string_view text);

}  // namespace velandra::informe
