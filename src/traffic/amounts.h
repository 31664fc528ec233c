// Amounts as people read them: three significant digits in the largest
// decimal unit not above the amount. Rates in bits per second for the graphs'
// legends and the report's averages, bytes for the report's totals.
//
//   traffic::FormatBPS(12345);      // "12.3 Kbps"
//   traffic::FormatBytes(1500000);  // "1.50 MB"
//   traffic::PickUnit(3900).Name;   // "Kbps", the unit of a value axis
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velandra::traffic {

struct Unit {
  // Base amounts (bits per second, bytes) in one unit.
  double Factor;
  std::string_view Name;
};

// Rates, ascending. Nothing above Gbps: 1000 Gbps and more still print in Gbps.
inline constexpr std::array<Unit, 4> kUnits{{
    {1, "bps"},
    {1e3, "Kbps"},
    {1e6, "Mbps"},
    {1e9, "Gbps"},
}};

// Byte amounts, ascending; "TB" is the largest.
inline constexpr std::array<Unit, 5> kByteUnits{{
    {1, "B"},
    {1e3, "KB"},
    {1e6, "MB"},
    {1e9, "GB"},
    {1e12, "TB"},
}};

// The largest rate unit not above |v|; "bps" below 1, for zero and for NaN.
Unit PickUnit(double v);

// "999 bps", "1.50 Kbps", "12.3 Kbps", "123 Kbps".
std::string FormatBPS(double v);

// "999 B", "1.50 KB", "12.3 MB", "123 GB".
std::string FormatBytes(double bytes);

}  // namespace velandra::traffic
