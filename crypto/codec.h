#pragma once

#include <string>
#include <string_view>

namespace kv {

// The 64 digits of the text codec, in the program's own order. None of them is a
// blank, a quote, ';', '=', '[', ']' or '\\', so an encoded text can stand as an
// INI value untouched. Lower-case i, l, o and q are left out on purpose: they
// decode as 63, like any other character outside the table.
inline constexpr std::string_view CodecAlphabet =
    "Q7m$TkOB2xR+eH9zWc_NaG4vYp-J0fLu*Ds8EyK~5hCtP1nVbI6ZgM3rSjFXwAUd";

// Four table digits for every three bytes; a last short group is filled up with blanks.
std::string Base64Encode(std::string_view text);

// The reverse of Base64Encode. The blanks that filled up the last group come back
// as trailing blanks and are cut off, so trailing blanks of the original are lost.
std::string Base64Decode(std::string_view text);

} // namespace kv
