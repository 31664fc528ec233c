// Header field values as HTTP reads them: the optional white space (spaces and
// tabs) around a value or a list element is no part of it.
//
//   web::TrimOWS(" gzip;q=0.5 ");   // "gzip;q=0.5"
#pragma once

#include <string_view>

namespace velandra::web {

// `text` without the spaces and tabs at either end.
std::string_view TrimOWS(std::string_view text);

}  // namespace velandra::web
