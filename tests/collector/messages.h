// Crafted netlink messages, built byte by byte as the kernel lays them out.
#pragma once

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velandra::collector::testing {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

inline void Pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One attribute with its payload, padded to 4 bytes.
inline Bytes Attr(uint16_t type, const Bytes& payload) {
  Bytes out;
  nlattr a{static_cast<uint16_t>(sizeof(nlattr) + payload.size()), type};
  Append(out, &a, sizeof a);
  out.insert(out.end(), payload.begin(), payload.end());
  Pad(out);
  return out;
}

inline Bytes NameAttr(const std::string& name) {
  Bytes payload(name.begin(), name.end());
  payload.push_back(0);
  return Attr(IFLA_IFNAME, payload);
}

// A statistics record of `counters` values of `T` with RX and TX bytes in place.
template <typename T>
Bytes StatsAttr(uint16_t type, T rx, T tx, size_t counters = 23) {
  std::vector<T> values(counters, 0);
  for (size_t i = 0; i < counters; ++i) values[i] = static_cast<T>(1000 + i);
  if (counters > 2) values[2] = rx;
  if (counters > 3) values[3] = tx;
  Bytes payload(counters * sizeof(T));
  std::memcpy(payload.data(), values.data(), payload.size());
  return Attr(type, payload);
}

struct Header {
  uint16_t Type = RTM_NEWLINK;
  uint16_t Flags = NLM_F_MULTI;
  uint32_t Seq = 0;
  uint32_t Pid = 0;
};

// A message: header, then `body` as it is.
inline Bytes Message(const Header& h, const Bytes& body) {
  Bytes out;
  nlmsghdr nlh{static_cast<uint32_t>(sizeof(nlmsghdr) + body.size()), h.Type, h.Flags, h.Seq,
               h.Pid};
  Append(out, &nlh, sizeof nlh);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Ifinfo(int32_t index) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  Bytes out;
  Append(out, &info, sizeof info);
  return out;
}

// A link message with the usual attributes: a name and either statistics record.
inline Bytes LinkMessage(const Header& h, int32_t index, const std::string& name,
                         std::optional<uint64_t> rx64 = std::nullopt,
                         std::optional<uint64_t> tx64 = std::nullopt) {
  Bytes body = Ifinfo(index);
  Bytes a = Attr(IFLA_MTU, {0xdc, 0x05, 0, 0});
  body.insert(body.end(), a.begin(), a.end());
  Bytes n = NameAttr(name);
  body.insert(body.end(), n.begin(), n.end());
  if (rx64 && tx64) {
    Bytes s = StatsAttr<uint64_t>(IFLA_STATS64, *rx64, *tx64);
    body.insert(body.end(), s.begin(), s.end());
  }
  return Message(h, body);
}

inline Bytes DoneMessage(const Header& h, std::optional<int32_t> code = 0) {
  Bytes body;
  if (code) Append(body, &*code, sizeof *code);
  return Message({NLMSG_DONE, h.Flags, h.Seq, h.Pid}, body);
}

inline Bytes ErrorMessage(const Header& h, int32_t code) {
  nlmsgerr err{};
  err.error = code;
  Bytes body;
  Append(body, &err, sizeof err);
  return Message({NLMSG_ERROR, 0, h.Seq, h.Pid}, body);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    Pad(out);
  }
  return out;
}

}  // namespace velandra::collector::testing
