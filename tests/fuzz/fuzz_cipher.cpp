// The data cipher: deciphering any text never crashes, and deciphering a text
// enciphered with any key gives it back.
#include "crypto/cipher.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)kv::DecryptData(input);
    (void)kv::DecryptText(input);
    (void)kv::DecryptKey(input);
    (void)kv::GetKeyLength(input);

    if (size < 1)
        return 0;
    // The first byte picks the key, the rest is the text.
    const std::int16_t key =
        static_cast<std::int16_t>(kv::kMinKey + data[0] % (kv::kMaxKey - kv::kMinKey + 1));
    const std::string text = input.substr(1);
    KV_FUZZ_CHECK(kv::DecryptData(kv::encipherWithKey(text, key)) == text);
    return 0;
}
