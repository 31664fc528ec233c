#include "base/tzif.h"

#include <algorithm>

namespace velandra::base {
namespace {

// Big-endian reads over the file's bytes; a read past the end fails the
// whole parse.
class Bytes {
 public:
  explicit Bytes(std::string_view s) : s_(s) {}
  std::size_t Left() const { return s_.size(); }
  bool Skip(std::size_t n) {
    if (n > s_.size()) return false;
    s_.remove_prefix(n);
    return true;
  }
  std::string_view Take(std::size_t n) {
    std::string_view out = s_.substr(0, n);
    s_.remove_prefix(out.size());
    return out;
  }
  int64_t Signed(int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(s_[i]);
    s_.remove_prefix(static_cast<std::size_t>(width));
    // Sign-extend from `width` bytes.
    const int shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
  }
  uint8_t Byte() {
    uint8_t v = static_cast<unsigned char>(s_[0]);
    s_.remove_prefix(1);
    return v;
  }

 private:
  std::string_view s_;
};

struct Header {
  char Version = 0;
  uint32_t IsUtCnt = 0, IsStdCnt = 0, LeapCnt = 0, TimeCnt = 0, TypeCnt = 0, CharCnt = 0;

  // The data block that follows, with times of `timeSize` bytes.
  std::size_t BlockSize(std::size_t timeSize) const {
    return std::size_t(TimeCnt) * (timeSize + 1) + std::size_t(TypeCnt) * 6 + CharCnt +
           std::size_t(LeapCnt) * (timeSize + 4) + IsStdCnt + IsUtCnt;
  }
};

constexpr std::size_t kHeaderSize = 44;

std::optional<Header> header(Bytes& b) {
  if (b.Left() < kHeaderSize) return std::nullopt;
  if (b.Take(4) != "TZif") return std::nullopt;
  Header h;
  h.Version = static_cast<char>(b.Byte());
  (void)b.Skip(15);
  uint32_t* counts[] = {&h.IsUtCnt, &h.IsStdCnt, &h.LeapCnt, &h.TimeCnt, &h.TypeCnt, &h.CharCnt};
  for (uint32_t* c : counts) *c = static_cast<uint32_t>(b.Signed(4));
  if (h.TypeCnt == 0 || h.TypeCnt > 256 || h.CharCnt == 0) return std::nullopt;
  if ((h.IsStdCnt != 0 && h.IsStdCnt != h.TypeCnt) || (h.IsUtCnt != 0 && h.IsUtCnt != h.TypeCnt)) {
    return std::nullopt;
  }
  return h;
}

std::optional<TZif> block(Bytes& b, const Header& h, int timeSize) {
  if (b.Left() < h.BlockSize(static_cast<std::size_t>(timeSize))) return std::nullopt;
  TZif out;
  out.Times.reserve(h.TimeCnt);
  for (uint32_t i = 0; i < h.TimeCnt; ++i) {
    out.Times.push_back(b.Signed(timeSize));
    if (i > 0 && out.Times[i] <= out.Times[i - 1]) return std::nullopt;
  }
  out.TypeOf.reserve(h.TimeCnt);
  for (uint32_t i = 0; i < h.TimeCnt; ++i) {
    out.TypeOf.push_back(b.Byte());
    if (out.TypeOf.back() >= h.TypeCnt) return std::nullopt;
  }
  struct Raw {
    int32_t Offset;
    bool Dst;
    uint8_t AbbrevAt;
  };
  std::vector<Raw> raw;
  for (uint32_t i = 0; i < h.TypeCnt; ++i) {
    const auto off = static_cast<int32_t>(b.Signed(4));
    const bool dst = b.Byte() != 0;
    raw.push_back({off, dst, b.Byte()});
  }
  const std::string_view chars = b.Take(h.CharCnt);
  for (const Raw& r : raw) {
    if (r.AbbrevAt >= chars.size()) return std::nullopt;
    std::string_view rest = chars.substr(r.AbbrevAt);
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    out.Types.push_back({r.Offset, r.Dst, std::string(rest.substr(0, nul))});
  }
  // Leap seconds and the standard/UT indicators do not change local time.
  (void)b.Skip(std::size_t(h.LeapCnt) * static_cast<std::size_t>(timeSize + 4) + h.IsStdCnt +
               h.IsUtCnt);
  return out;
}

}  // namespace

std::optional<TZif> ParseTZif(std::string_view bytes) {
  Bytes b(bytes);
  auto h1 = header(b);
  if (!h1) return std::nullopt;
  if (h1->Version == '\0') return block(b, *h1, 4);
  // Version 2 and later repeat the data with 64-bit times, then the footer.
  if (!b.Skip(h1->BlockSize(4))) return std::nullopt;
  auto h2 = header(b);
  if (!h2) return std::nullopt;
  auto out = block(b, *h2, 8);
  if (!out) return std::nullopt;
  std::string_view rest = b.Take(b.Left());
  if (rest.size() < 2 || rest.front() != '\n') return std::nullopt;
  const std::size_t nl = rest.find('\n', 1);
  if (nl == std::string_view::npos) return std::nullopt;
  out->Footer = std::string(rest.substr(1, nl - 1));
  return out;
}

}  // namespace velandra::base
