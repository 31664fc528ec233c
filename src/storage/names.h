// File bases: the part of an interface's image file names that comes from its name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velandra::storage {

// A base safe in a file name, made byte by byte: letters, digits and "-_+@"
// stay, '.' stays except in front, every other byte becomes "_xHH". The empty
// name gives "_vacio". Never contains '~'.
std::string SanitizeName(std::string_view name);

// SanitizeName(name), or the first of "<base>~2", "<base>~3", ... that is not taken.
std::string UniqueBase(std::string_view name, const std::function<bool(const std::string&)>& taken);

}  // namespace velandra::storage
