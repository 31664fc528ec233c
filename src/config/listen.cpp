#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "base/quote.h"
#include "config/config.h"

namespace velandra::config {
namespace {

// The 4-byte form of an IPv6 address that maps an IPv4 one (::ffff:a.b.c.d).
std::optional<IPv4> mappedIPv4(const in6_addr& a) {
  static constexpr uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a.s6_addr, kPrefix, sizeof kPrefix) != 0) return std::nullopt;
  return IPv4{a.s6_addr[12], a.s6_addr[13], a.s6_addr[14], a.s6_addr[15]};
}

// Dotted decimal without leading zeros, or an IPv4-mapped IPv6 address.
std::optional<IPv4> parseIPv4(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    IPv4 out;
    std::memcpy(out.data(), &v4.s_addr, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return mappedIPv4(v6);
  return std::nullopt;
}

// A decimal integer as the standard integer parser reads it: an optional sign,
// then digits only (leading zeros allowed). Values past 64 bits fail.
std::optional<int64_t> parseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (uint64_t{1} << 63) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > (uint64_t{1} << 63)) return std::nullopt;
  }
  if (!negative && v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string dotted(const IPv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

base::Result<std::vector<IPv4>> SystemAddrs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return base::Fail(base::Wrap("getifaddrs", base::Error::FromErrno(errno)));
  }
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
  std::vector<IPv4> out;
  for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr) continue;
    if (ifa->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      IPv4 a;
      std::memcpy(a.data(), &sin->sin_addr.s_addr, 4);
      out.push_back(a);
    } else if (ifa->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr);
      if (auto a = mappedIPv4(sin6->sin6_addr)) out.push_back(*a);
    }
  }
  return out;
}

base::Result<std::string> ListenAddr(std::string_view port, std::string_view addr,
                                     const AddrLister& addrs) {
  if (port.empty()) {
    if (addr.empty()) return std::string();
    return base::Fail("-b requiere -s PUERTO");
  }
  auto number = parseInt(port);
  if (!number || *number < 1 || *number > 65535) {
    return base::Fail("-s: puerto inválido " + base::Quote(port) +
                      " (debe ser un número entre 1 y 65535)");
  }
  std::string suffix = ":" + std::to_string(*number);
  if (addr.empty() || equalFold(addr, "all")) return suffix;
  auto wanted = parseIPv4(std::string(addr));
  if (!wanted) {
    return base::Fail("-b: " + base::Quote(addr) + " no es \"all\" ni una dirección IPv4 válida");
  }
  auto host = addrs();
  if (!host) {
    return base::Fail(
        base::Wrap("-b: no se pudieron listar las direcciones del sistema", host.error()));
  }
  if (std::ranges::find(*host, *wanted) == host->end()) {
    return base::Fail("-b: la dirección " + std::string(addr) +
                      " no está asignada a ninguna interfaz de este sistema");
  }
  return dotted(*wanted) + suffix;
}

}  // namespace velandra::config
