#pragma once

#include <string>
#include <string_view>

namespace pelko_flash {

// True when the name contains a folder separator ("/", or "\" as index files may write it).
bool has_separator(std::string_view name);

// The name as this system opens it: "\" separators become "/".
std::string native_path(std::string_view name);

// A bare name (no separator) becomes "./" + name, a name in the current folder.
std::string in_current_folder(std::string_view name);

// A name as an error message shows it: control characters as \xNN, and a name longer than
// `limit` characters cut there and followed by "...".
std::string printable(std::string_view name, std::size_t limit = 60);

}  // namespace pelko_flash
