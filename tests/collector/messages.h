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

inline void append(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

inline void pad(Bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// One attribute with its payload, padded to 4 bytes.
inline Bytes attr(uint16_t type, const Bytes& payload) {
  Bytes out;
  nlattr a{static_cast<uint16_t>(sizeof(nlattr) + payload.size()), type};
  append(out, &a, sizeof a);
  out.insert(out.end(), payload.begin(), payload.end());
  pad(out);
  return out;
}

inline Bytes nameAttr(const std::string& name) {
  Bytes payload(name.begin(), name.end());
  payload.push_back(0);
  return attr(IFLA_IFNAME, payload);
}

// A statistics record of `counters` values of `T` with RX and TX bytes in place.
template <typename T>
Bytes statsAttr(uint16_t type, T rx, T tx, size_t counters = 23) {
  std::vector<T> values(counters, 0);
  for (size_t i = 0; i < counters; ++i) values[i] = static_cast<T>(1000 + i);
  if (counters > 2) values[2] = rx;
  if (counters > 3) values[3] = tx;
  Bytes payload(counters * sizeof(T));
  std::memcpy(payload.data(), values.data(), payload.size());
  return attr(type, payload);
}

struct Header {
  uint16_t type = RTM_NEWLINK;
  uint16_t flags = NLM_F_MULTI;
  uint32_t seq = 0;
  uint32_t pid = 0;
};

// A message: header, then `body` as it is.
inline Bytes message(const Header& h, const Bytes& body) {
  Bytes out;
  nlmsghdr nlh{static_cast<uint32_t>(sizeof(nlmsghdr) + body.size()), h.type, h.flags, h.seq,
               h.pid};
  append(out, &nlh, sizeof nlh);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes ifinfo(int32_t index) {
  ifinfomsg info{};
  info.ifi_family = AF_UNSPEC;
  info.ifi_index = index;
  Bytes out;
  append(out, &info, sizeof info);
  return out;
}

// A link message with the usual attributes: a name and either statistics record.
inline Bytes linkMessage(const Header& h, int32_t index, const std::string& name,
                         std::optional<uint64_t> rx64 = std::nullopt,
                         std::optional<uint64_t> tx64 = std::nullopt) {
  Bytes body = ifinfo(index);
  Bytes a = attr(IFLA_MTU, {0xdc, 0x05, 0, 0});
  body.insert(body.end(), a.begin(), a.end());
  Bytes n = nameAttr(name);
  body.insert(body.end(), n.begin(), n.end());
  if (rx64 && tx64) {
    Bytes s = statsAttr<uint64_t>(IFLA_STATS64, *rx64, *tx64);
    body.insert(body.end(), s.begin(), s.end());
  }
  return message(h, body);
}

inline Bytes doneMessage(const Header& h, std::optional<int32_t> code = 0) {
  Bytes body;
  if (code) append(body, &*code, sizeof *code);
  return message({NLMSG_DONE, h.flags, h.seq, h.pid}, body);
}

inline Bytes errorMessage(const Header& h, int32_t code) {
  nlmsgerr err{};
  err.error = code;
  Bytes body;
  append(body, &err, sizeof err);
  return message({NLMSG_ERROR, 0, h.seq, h.pid}, body);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
    pad(out);
  }
  return out;
}

}  // namespace velandra::collector::testing
