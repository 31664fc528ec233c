#include "config/patterns.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>

#include "base/quote.h"

namespace velandra::config {
namespace {

constexpr std::array<std::string_view, 12> kClasses = {"alnum", "alpha", "blank", "cntrl",
                                                       "digit", "graph", "lower", "print",
                                                       "punct", "space", "upper", "xdigit"};

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads one bracket expression of `p` whose '[' is at `open`; on success
// `*end` is just past its ']'.
std::optional<std::string> bracketProblem(std::string_view p, size_t open, size_t* end) {
  const std::string unclosed = "corchete sin cerrar";
  size_t i = open + 1;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) ++i;
  // A ']' right after the opening (or its negation) stands for itself.
  bool first = true;
  // One element: an escaped or plain byte, or a [:class:], [.x.] or [=x=].
  auto element = [&](unsigned char* byte) -> std::optional<std::string> {
    if (p[i] == '\\') {
      if (++i >= p.size()) return unclosed;
      *byte = static_cast<unsigned char>(p[i++]);
      return std::nullopt;
    }
    if (p[i] == '[' && i + 1 < p.size() &&
        (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const char kind = p[i + 1];
      const size_t close = p.find(std::string{kind, ']'}, i + 2);
      if (close == std::string_view::npos) return unclosed;
      std::string_view inner = p.substr(i + 2, close - i - 2);
      if (kind == ':' && std::find(kClasses.begin(), kClasses.end(), inner) == kClasses.end()) {
        return "clase de caracteres desconocida " + base::Quote(p.substr(i, close + 2 - i));
      }
      *byte = 0;  // a class has no place in a range's order
      i = close + 2;
      return std::nullopt;
    }
    *byte = static_cast<unsigned char>(p[i++]);
    return std::nullopt;
  };
  for (;;) {
    if (i >= p.size()) return unclosed;
    if (p[i] == ']' && !first) {
      *end = i + 1;
      return std::nullopt;
    }
    first = false;
    const size_t from = i;
    unsigned char lo = 0;
    if (auto bad = element(&lo)) return bad;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      unsigned char hi = 0;
      if (auto bad = element(&hi)) return bad;
      if (hi < lo) return "rango invertido " + base::Quote(p.substr(from, i - from));
    }
  }
}

}  // namespace

std::optional<std::string> PatternProblem(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) return "contiene un byte nulo";
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '\\') {
      if (i + 1 >= p.size()) return "barra invertida al final sin carácter que escapar";
      i += 2;
    } else if (p[i] == '[') {
      if (auto bad = bracketProblem(p, i, &i)) return bad;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

base::Result<NamePatterns> NamePatterns::Parse(std::string_view option, std::string_view list) {
  const std::string name(option);
  if (list.empty()) return base::Fail(name + " no puede estar vacío");
  NamePatterns out;
  for (size_t from = 0;;) {
    const size_t comma = list.find(',', from);
    std::string_view item = trimBlanks(list.substr(from, comma - from));
    if (item.empty()) {
      return base::Fail(name + ": la lista tiene un elemento vacío (recibido " + base::Quote(list) +
                        ")");
    }
    if (auto bad = PatternProblem(item)) {
      return base::Fail(name + ": patrón inválido " + base::Quote(item) + " (" + *bad + ")");
    }
    out.patterns_.emplace_back(item);
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

bool NamePatterns::Matches(std::string_view name) const {
  if (patterns_.empty()) return false;
  const std::string text(name);
  for (const std::string& p : patterns_) {
    if (::fnmatch(p.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string NamePatterns::Text() const {
  std::string out;
  for (const std::string& p : patterns_) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace velandra::config
