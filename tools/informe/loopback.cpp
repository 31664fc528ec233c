#include "informe/loopback.h"

#include <charconv>
#include <fstream>
#include <string>

namespace velandra::informe {
namespace {

// ARPHRD_LOOPBACK of <linux/if_arp.h>.
constexpr int kLoopbackType = 772;
constexpr std::string_view kLoopbackName = "lo";

}  // namespace

bool IsLoopback(std::string_view name, std::string_view sysClassNet) {
  // A name that could leave the directory is no interface of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return name == kLoopbackName;
  }
  std::ifstream in(std::string(sysClassNet) + "/" + std::string(name) + "/type");
  std::string text;
  if (!in || !std::getline(in, text)) return name == kLoopbackName;
  int type = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), type);
  if (ec != std::errc() || end != text.data() + text.size()) return name == kLoopbackName;
  return type == kLoopbackType;
}

}  // namespace velandra::informe
