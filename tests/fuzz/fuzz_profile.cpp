// The profile reader on any file content: it never crashes, and whatever it
// returns is one value of one line, cut to 2047 bytes.
#include "errors/error_info.h"
#include "profile/profile.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void checkValue(std::string_view bytes, std::string_view section, std::string_view key) {
    try {
        const auto value = kv::profileValueIn(bytes, section, key);
        if (!value)
            return;
        KV_FUZZ_CHECK(value->size() <= 2047);
        KV_FUZZ_CHECK(value->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    } catch (const kv::Failure&) {
        // Not text: reported by the caller.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& [section, key] : {std::pair<std::string_view, std::string_view>{"Connections", "USESSL"},
                                       {"SQL SERVER", "Server1"},
                                       {"ssu", "ca"},
                                       {"DEBUG", "AllErrors"},
                                       {"a", "b"}})
        checkValue(bytes, section, key);
    // A section and key the input names itself: its first line "[s]" and second "k=".
    const auto firstEnd = bytes.find('\n');
    if (firstEnd != std::string_view::npos && firstEnd > 2 && bytes.front() == '[') {
        const auto section = bytes.substr(1, bytes.find(']') - 1);
        const auto rest = bytes.substr(firstEnd + 1);
        checkValue(bytes, section, rest.substr(0, rest.find('=')));
    }
    return 0;
}
