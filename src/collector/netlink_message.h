// Framing and decoding of rtnetlink link messages.
//
// Deliberately free of the rest of the project (no base::Error) so that the
// fuzzer, built with clang, can compile it on its own. Every function here
// reads only within the bytes it is given.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velandra::collector {

// What a link message carries that the readers need.
struct Link {
  int64_t Index = 0;
  std::string Name;
  // RX and TX hold bytes from IFLA_STATS64, or IFLA_STATS when that is absent.
  bool HasStats = false;
  uint64_t RX = 0;
  uint64_t TX = 0;

  bool operator==(const Link&) const = default;
};

enum class DecodeError {
  None,
  ShortMessage,        // too short for the ifinfomsg header
  TruncatedAttribute,  // an attribute runs past the message, or is shorter than its header
  NoName,              // IFLA_IFNAME absent or empty
  ShortStats64,        // IFLA_STATS64 shorter than its 23 counters
  ShortStats32,        // IFLA_STATS shorter than its 23 counters
};

// A short Spanish text for an error, for the messages that wrap it.
std::string_view Describe(DecodeError error);

// Decodes a link message (RTM_NEWLINK or RTM_DELLINK) whose nlmsg_len has been
// checked against its buffer, as WalkMessages does.
DecodeError DecodeLink(const nlmsghdr* message, Link& out);

// The error code of an NLMSG_ERROR or NLMSG_DONE payload: 0 when the payload
// is empty, its first 32-bit integer otherwise. False when 1 to 3 bytes are
// too few to hold it.
bool DecodeErrorCode(const nlmsghdr* message, int32_t& code);

// Calls `fn(const nlmsghdr*)` for each whole message of `datagram`, in order,
// until `fn` returns false. Returns false when the datagram holds bytes that
// are not a whole message (a truncated or malformed header). `datagram` must
// be 4-byte aligned, as a receive buffer from new is.
template <typename Fn>
bool WalkMessages(std::span<const uint8_t> datagram, Fn&& fn) {
  size_t left = datagram.size();
  const uint8_t* p = datagram.data();
  while (left >= sizeof(nlmsghdr)) {
    const auto* nlh = reinterpret_cast<const nlmsghdr*>(p);
    // Not mnl_nlmsg_ok: it compares the length as a signed int, so a length of
    // 2^31 or more passes and the message runs past the buffer.
    size_t len = nlh->nlmsg_len;
    if (len < sizeof(nlmsghdr) || len > left) return false;
    if (!fn(nlh)) return true;
    size_t step = MNL_ALIGN(len);
    if (step >= left) return true;
    p += step;
    left -= step;
  }
  return left == 0;
}

// The link dump request: RTM_GETLINK with NLM_F_REQUEST|NLM_F_DUMP, sequence
// number `seq`, port id 0, an all-zero ifinfomsg and IFLA_EXT_MASK =
// RTEXT_FILTER_VF.
std::vector<uint8_t> BuildLinkDumpRequest(uint32_t seq);

}  // namespace velandra::collector
