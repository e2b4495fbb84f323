// Code page 932 (Shift_JIS as Windows has it) texts of a module, for display.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::host {

// Converts a code page 932 byte string to UTF-8. On failure (a byte sequence
// that is not valid code page 932, or no converter on this system) returns
// false and sets *error to a one-line message.
bool Cp932ToUtf8(std::string_view cp932, std::string* utf8, std::string* error);

}  // namespace tolvane::host
