// libFuzzer target: a received datagram walked and decoded as the dump and the
// subscription do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "collector/netlink_message.h"

using velandra::collector::DecodeErrorCode;
using velandra::collector::DecodeLink;
using velandra::collector::Link;
using velandra::collector::WalkMessages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A receive buffer is allocated, hence aligned; copying keeps the input exactly `size` long.
  std::vector<uint8_t> datagram(data, data + size);
  WalkMessages(datagram, [](const nlmsghdr* message) {
    int32_t code = 0;
    DecodeErrorCode(message, code);
    Link link;
    DecodeLink(message, link);
    return true;
  });
  return 0;
}
