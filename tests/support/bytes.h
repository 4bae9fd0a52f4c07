#pragma once

#include <string>

namespace kv::test {

// Every byte value once, 0 to 255 in order.
inline std::string allBytes() {
    std::string bytes;
    for (int code = 0; code < 256; ++code)
        bytes += static_cast<char>(code);
    return bytes;
}

} // namespace kv::test
