/*
 * Narrows a view without copying, so the result points into the caller's text; all blanks give an
 * empty view.
 */
#include "web/field_value.h"

namespace velandra::web {

std::string_view TrimOWS(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace velandra::web
