// How many client connections the web view may hold. Every descriptor the
// web view takes is one that the recorder may lack: a pass that cannot open
// its temporaries writes no image, and a reading that cannot open a socket
// stores nothing. So the web view keeps below the process's descriptor limit
// less a reserve for everything else the service holds or opens, and no one
// client may take more than a share of what is left.
//
//   ConnectionCaps caps = CapsForDescriptors(DescriptorLimit(), loops);
//   if (open >= caps.Total || fromClient >= caps.PerClient) ...  // at a cap
#pragma once

#include <cstddef>
#include <cstdint>

namespace velandra::web {

struct ConnectionCaps {
  // Open connections, all clients together.
  size_t Total = 0;
  // Open connections of one client address.
  size_t PerClient = 0;
};

// A connection holds its socket and, while it sends an image, that file.
constexpr size_t kDescriptorsPerConnection = 2;

// Connections asked to close to make room that may still be open while
// their places are taken again; a new connection beyond that waits its turn
// by being refused.
constexpr size_t kClosingAtOnce = 8;

// The descriptors kept out of the web view's reach, for a server running
// `loops` event loops; the sum is explained term by term in its definition.
size_t ReservedDescriptors(size_t loops);

// The caps under a descriptor limit of `limit`.
ConnectionCaps CapsForDescriptors(uint64_t limit, size_t loops);

// The process's current (soft) descriptor limit.
uint64_t DescriptorLimit();

}  // namespace velandra::web
