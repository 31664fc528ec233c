#include "web/html.h"

#include <array>
#include <cstdint>

#include "base/utf8.h"

namespace velandra::web {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The bytes that stand for themselves in HTML text and attribute values:
// ASCII but NUL and the five that take a character reference.
constexpr std::array<bool, 256> kPlainHtml = [] {
  std::array<bool, 256> plain{};
  for (int b = 1; b < 0x80; ++b) plain[b] = true;
  for (unsigned char b : std::string_view("&<>\"'")) plain[b] = false;
  return plain;
}();

// RFC 3986's unreserved characters.
constexpr std::array<bool, 256> kUnreserved = [] {
  std::array<bool, 256> unreserved{};
  for (int b = 0; b < 256; ++b) {
    unreserved[b] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                    b == '-' || b == '.' || b == '_' || b == '~';
  }
  return unreserved;
}();

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A run of bytes that stand for themselves goes over at once.
    size_t plain = 0;
    while (plain < text.size() && kPlainHtml[static_cast<uint8_t>(text[plain])]) ++plain;
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const size_t n = base::DecodeUTF8(text).Size;
    if (n == 0) {
      out += kReplacement;
      text.remove_prefix(1);
      continue;
    }
    if (n == 1) {
      switch (text[0]) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\0':
          out += kReplacement;
          break;
        default:
          out += text[0];
      }
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string EscapeUrlComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (kUnreserved[b]) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

}  // namespace velandra::web
