/*
 * Turns bytes into the program's own 64-digit text form and back, four table digits for every
 * three bytes. Encoding fills a short last group with blanks; decoding looks each character up in
 * a 256-entry table built at compile time from CodecAlphabet, then cuts the trailing blanks off
 * the result.
 */
#include "crypto/codec.h"

#include "errors/guard.h"

#include <array>
#include <cstdint>

namespace kv {

namespace {

static_assert(CodecAlphabet.size() == 64);

// Characters outside the alphabet read as 63, the same value as the alphabet's last digit 'd'.
constexpr std::uint8_t kUnknownDigit = 63;

constexpr std::array<std::uint8_t, 256> makeDigitValues() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kUnknownDigit);
    for (std::size_t i = 0; i < CodecAlphabet.size(); ++i)
        values[static_cast<unsigned char>(CodecAlphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}

constexpr std::array<std::uint8_t, 256> kDigitValues = makeDigitValues();

std::uint8_t byteAt(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

} // namespace

std::string Base64Encode(std::string_view text) {
    // A short last group is filled to three bytes, so "ab" becomes "ab " and encodes as four
    // digits.
    std::string padded(text);
    if (padded.size() % 3 != 0)
        padded.append(3 - padded.size() % 3, ' ');

    std::string encoded;
    encoded.reserve(padded.size() / 3 * 4);
    for (std::size_t i = 0; i < padded.size(); i += 3) {
        const std::uint8_t c1 = byteAt(padded, i), c2 = byteAt(padded, i + 1), c3 = byteAt(padded, i + 2);
        // The 24 bits of a group are split into four 6-bit values from the top down, so every
        // index stays within 0..63.
        encoded += CodecAlphabet[c1 >> 2];
        encoded += CodecAlphabet[((c1 & 3) << 4) | (c2 >> 4)];
        encoded += CodecAlphabet[((c2 & 15) << 2) | (c3 >> 6)];
        encoded += CodecAlphabet[c3 & 63];
    }
    return encoded;
}

std::string Base64Decode(std::string_view text) {
    std::string decoded;
    ReportingGuard guard("Base64Decode");
    guard.run([&] {
        std::string padded(text);
        if (padded.size() % 4 != 0)
            padded.append(4 - padded.size() % 4, ' ');

        decoded.reserve(padded.size() / 4 * 3);
        for (std::size_t i = 0; i < padded.size(); i += 4) {
            // Missing digits in a short last group were filled with blanks, which decode as 63
            // like any unknown character.
            const unsigned d1 = kDigitValues[byteAt(padded, i)], d2 = kDigitValues[byteAt(padded, i + 1)],
                           d3 = kDigitValues[byteAt(padded, i + 2)], d4 = kDigitValues[byteAt(padded, i + 3)];
            decoded += static_cast<char>(((d1 << 2) | (d2 >> 4)) & 255);
            decoded += static_cast<char>((((d2 & 15) << 4) | (d3 >> 2)) & 255);
            decoded += static_cast<char>(((d3 & 3) << 6) | d4);
        }
        // Encoding "ab" and decoding gives back "ab "; the trailing blank is cut off here. A
        // result made only of blanks becomes empty, because lastKept is npos.
        const auto lastKept = decoded.find_last_not_of(' ');
        decoded.erase(lastKept == std::string::npos ? 0 : lastKept + 1);
    });
    return decoded;
}

} // namespace kv
