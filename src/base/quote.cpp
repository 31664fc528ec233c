#include "base/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/utf8.h"

namespace velandra::base {
namespace {

// Printable: letters, marks, numbers, punctuation and symbols of the Unicode
// general categories, and the ASCII space; other spaces and controls are escaped.
bool isPrint(char32_t c) {
  const auto r = static_cast<utf8proc_int32_t>(c);
  if (r == ' ') return true;
  switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b != '\\' && (b <= ' ' || b == '=' || b == '"' || b == 0x7f)) return true;
      ++i;
      continue;
    }
    const DecodedUTF8 c = DecodeUTF8(text.substr(i));
    if (c.Size == 0 || IsSpace(c.Code) || !isPrint(c.Code)) return true;
    i += c.Size;
  }
  return false;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
      }
      if (b < ' ' || b == 0x7f) {
        out += fmt::format("\\x{:02x}", b);
      } else {
        out += static_cast<char>(b);
      }
      continue;
    }
    const DecodedUTF8 c = DecodeUTF8(text.substr(i));
    if (c.Size == 0) {
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    const auto r = static_cast<uint32_t>(c.Code);
    if (isPrint(c.Code)) {
      out.append(text.substr(i, c.Size));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", r);
    } else {
      out += fmt::format("\\U{:08x}", r);
    }
    i += c.Size;
  }
  out += '"';
  return out;
}

std::string QuoteIfNeeded(std::string_view text) {
  return NeedsQuoting(text) ? Quote(text) : std::string(text);
}

std::string QuoteLabelValue(std::string_view text) {
  std::string out = "\"";
  for (char c : ValidUTF8(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace velandra::base
