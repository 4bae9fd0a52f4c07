#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::admin {

// The width a terminal line of the program keeps within.
inline constexpr std::size_t kLineWidth = 80;

// Columns a UTF-8 text takes, one per character.
std::size_t columnsOf(std::string_view utf8);

// One line of UTF-8 text broken at blanks into lines of at most `width`
// columns; the leading blanks of `line` stay, the lines after the first begin
// with `indent` blanks. A word longer than a whole line stays whole on a line
// of its own (a path is better long than cut). Lines are joined by '\n',
// without one at the end.
std::string wrapped(std::string_view line, std::size_t indent, std::size_t width = kLineWidth);

} // namespace kv::admin
