// Whether an interface of the history is a loopback, whose traffic never
// leaves the host and is billed by no one.
//
//   if (informe::IsLoopback("lo")) ...   // true
#pragma once

#include <string>
#include <string_view>

namespace velandra::informe {

inline constexpr std::string_view kSysClassNet = "/sys/class/net";

// By the kernel's link type (ARPHRD_LOOPBACK, 772, in `sysClassNet`/NAME/type)
// where an interface of that name exists now, else by its name alone: "lo",
// the name the kernel gives every loopback. A history outlives its
// interfaces, and a name taken by another kind of link later is that kind.
bool IsLoopback(std::string_view name, std::string_view sysClassNet = kSysClassNet);

}  // namespace velandra::informe
