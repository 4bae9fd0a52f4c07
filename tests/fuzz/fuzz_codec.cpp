// The text codec: decoding any text never crashes, and decoding an encoded
// text gives it back, but for trailing blanks (documented as lost).
#include "crypto/codec.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)kv::Base64Decode(text);

    const std::string encoded = kv::Base64Encode(text);
    KV_FUZZ_CHECK(encoded.size() == (text.size() + 2) / 3 * 4);
    std::string expected = text;
    while (!expected.empty() && expected.back() == ' ')
        expected.pop_back();
    KV_FUZZ_CHECK(kv::Base64Decode(encoded) == expected);
    return 0;
}
