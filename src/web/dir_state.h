// A key of what a directory lists, cheap to learn: its identity and times,
// from one stat. A listing made after a key was taken is as new as the key,
// so a later equal key means the same listing.
#pragma once

#include <optional>
#include <string>

namespace velandra::web {

// The key of `dir`, or nothing when it cannot be trusted: when the directory
// changed in the last few seconds. File systems stamp changes by a coarse
// clock (a few milliseconds, whole seconds on some, two on FAT), so a change
// made just after a listing could keep the time stamp of the change before,
// and look like no change at all. Nothing, too, when the directory cannot be
// read.
std::optional<std::string> ListingKey(const std::string& dir);

}  // namespace velandra::web
