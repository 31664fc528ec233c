// libFuzzer target: a received datagram walked and decoded as the dump and the
// subscription do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "collector/netlink_message.h"

using velandra::collector::decodeErrorCode;
using velandra::collector::decodeLink;
using velandra::collector::Link;
using velandra::collector::walkMessages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A receive buffer is allocated, hence aligned; copying keeps the input exactly `size` long.
  std::vector<uint8_t> datagram(data, data + size);
  walkMessages(datagram, [](const nlmsghdr* message) {
    int32_t code = 0;
    decodeErrorCode(message, code);
    Link link;
    decodeLink(message, link);
    return true;
  });
  return 0;
}
