// The stored credential: decoding any stored text never crashes, and a value
// that can be stored decodes to itself.
#include "crypto/credential.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)kv::DecodeCredential(input);

    const kv::CredentialEncoding encoding = kv::encodeCredential(input);
    if (encoding.ok) {
        KV_FUZZ_CHECK(encoding.text.size() <= kv::kMaxStoredCredentialLength);
        KV_FUZZ_CHECK(kv::DecodeCredential(encoding.text) == input);
    }
    return 0;
}
