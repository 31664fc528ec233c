#include "collector/netlink_message.h"

#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace velandra::collector {
namespace {

// Both statistics records hold 23 counters at least; later kernels append more.
constexpr size_t kStats64Size = 23 * sizeof(uint64_t);
constexpr size_t kStats32Size = 23 * sizeof(uint32_t);

// Attribute payloads are only 4-byte aligned, so 64-bit values are copied out.
template <typename T>
T load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

struct Attrs {
  const nlattr* Name = nullptr;
  const nlattr* Stats64 = nullptr;
  const nlattr* Stats32 = nullptr;
};

// Finds the attributes needed; false when one is malformed. The last of a
// repeated attribute wins, as in the kernel's own parser.
bool findAttrs(const nlmsghdr* message, Attrs& attrs) {
  const size_t offset = MNL_ALIGN(sizeof(ifinfomsg));
  const auto* begin = static_cast<const uint8_t*>(mnl_nlmsg_get_payload(message)) + offset;
  // Not mnl_nlmsg_get_payload_tail: it rounds the length up, past the buffer
  // when the last message is not padded.
  const auto* end = reinterpret_cast<const uint8_t*>(message) + message->nlmsg_len;
  const uint8_t* p = begin;
  while (p < end) {
    size_t left = static_cast<size_t>(end - p);
    if (left < sizeof(nlattr)) return false;
    const auto* attr = reinterpret_cast<const nlattr*>(p);
    size_t len = attr->nla_len;
    if (len < sizeof(nlattr) || len > left) return false;
    switch (mnl_attr_get_type(attr)) {
      case IFLA_IFNAME:
        attrs.Name = attr;
        break;
      case IFLA_STATS64:
        attrs.Stats64 = attr;
        break;
      case IFLA_STATS:
        attrs.Stats32 = attr;
        break;
      default:
        break;
    }
    // The last attribute's padding may be left out of the message length.
    size_t step = MNL_ALIGN(len);
    if (step >= left) break;
    p += step;
  }
  return true;
}

}  // namespace

std::string_view Describe(DecodeError error) {
  switch (error) {
    case DecodeError::None:
      return "sin error";
    case DecodeError::ShortMessage:
      return "mensaje de enlace demasiado corto";
    case DecodeError::TruncatedAttribute:
      return "atributo de enlace truncado";
    case DecodeError::NoName:
      return "mensaje de enlace sin IFLA_IFNAME";
    case DecodeError::ShortStats64:
      return "IFLA_STATS64 demasiado corto";
    case DecodeError::ShortStats32:
      return "IFLA_STATS demasiado corto";
  }
  return "error desconocido";
}

DecodeError DecodeLink(const nlmsghdr* message, Link& out) {
  if (message->nlmsg_len < MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(ifinfomsg))) {
    return DecodeError::ShortMessage;
  }
  ifinfomsg info;
  std::memcpy(&info, mnl_nlmsg_get_payload(message), sizeof info);
  Attrs attrs;
  if (!findAttrs(message, attrs)) return DecodeError::TruncatedAttribute;

  if (attrs.Name == nullptr || mnl_attr_get_payload_len(attrs.Name) == 0) {
    return DecodeError::NoName;
  }
  // The payload ends with the terminating NUL; a NUL before it ends the name too.
  const auto* name = static_cast<const char*>(mnl_attr_get_payload(attrs.Name));
  size_t nameLen = ::strnlen(name, mnl_attr_get_payload_len(attrs.Name) - 1);
  if (nameLen == 0) return DecodeError::NoName;

  Link link;
  link.Index = info.ifi_index;
  link.Name.assign(name, nameLen);
  if (attrs.Stats64 != nullptr) {
    if (mnl_attr_get_payload_len(attrs.Stats64) < kStats64Size) return DecodeError::ShortStats64;
    const auto* stats = static_cast<const uint8_t*>(mnl_attr_get_payload(attrs.Stats64));
    link.RX = load<uint64_t>(stats + 16);
    link.TX = load<uint64_t>(stats + 24);
    link.HasStats = true;
  } else if (attrs.Stats32 != nullptr) {
    if (mnl_attr_get_payload_len(attrs.Stats32) < kStats32Size) return DecodeError::ShortStats32;
    const auto* stats = static_cast<const uint8_t*>(mnl_attr_get_payload(attrs.Stats32));
    link.RX = load<uint32_t>(stats + 8);
    link.TX = load<uint32_t>(stats + 12);
    link.HasStats = true;
  }
  out = std::move(link);
  return DecodeError::None;
}

bool DecodeErrorCode(const nlmsghdr* message, int32_t& code) {
  size_t len = mnl_nlmsg_get_payload_len(message);
  if (len == 0) {
    code = 0;
    return true;
  }
  if (len < sizeof(int32_t)) return false;
  code = load<int32_t>(static_cast<const uint8_t*>(mnl_nlmsg_get_payload(message)));
  return true;
}

std::vector<uint8_t> BuildLinkDumpRequest(uint32_t seq) {
  // Large enough for the header, the ifinfomsg and one 32-bit attribute.
  std::vector<uint8_t> buf(MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(ifinfomsg)) + MNL_ATTR_HDRLEN + 4);
  nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_GETLINK;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  nlh->nlmsg_seq = seq;
  nlh->nlmsg_pid = 0;
  mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));  // zeroed: AF_UNSPEC, all fields 0
  mnl_attr_put_u32(nlh, IFLA_EXT_MASK, RTEXT_FILTER_VF);
  buf.resize(nlh->nlmsg_len);
  return buf;
}

}  // namespace velandra::collector
