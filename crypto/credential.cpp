/*
 * Builds and reads the stored form of a credential: the decimal length and the value plus a filler
 * are each enciphered as text and joined by a separator. Reading finds the earliest separator in
 * either spelling, reads the part before it as a whole number, and keeps that many characters of
 * the deciphered part after it, which drops the filler. Storing refuses empty, all-blank and
 * overlong values, and any stored form over the profile limit, then decodes its own result to
 * check that it reads back unchanged.
 */
#include "crypto/credential.h"

#include "crypto/cipher.h"
#include "errors/guard.h"

#include <charconv>
#include <cstdint>
#include <optional>

namespace kv {

namespace {

struct Separator {
    std::size_t position;
    std::size_t size;
};

std::optional<Separator> findSeparator(std::string_view stored) {
    const std::size_t plain = stored.find(kCredentialSeparator);
    const std::size_t utf8 = stored.find(kCredentialSeparatorUtf8);
    if (plain == std::string_view::npos && utf8 == std::string_view::npos)
        return std::nullopt;
    // npos is the largest size_t, so this picks the earlier of the two spellings and also falls to
    // the UTF-8 one when the plain byte is absent.
    if (plain < utf8)
        return Separator{plain, 1};
    return Separator{utf8, kCredentialSeparatorUtf8.size()};
}

// The whole text read as one number, blanks around it allowed; anything else
// (empty, words, trailing text, out of range) has no value.
std::optional<std::int16_t> wholeNumber(std::string_view text) {
    constexpr std::string_view blanks = " \t";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    // The trim cannot meet npos here, because first already found a character that is not a blank.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);

    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A second sign is refused here, since from_chars accepts a leading '-' and would otherwise
    // let "+-5" through.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;

    double value = 0.0;
    // The number must fill the whole trimmed text. A fraction is allowed and rounded by
    // roundToInt16, so "12.5" gives 12; non-finite or out-of-range values give no value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return roundToInt16(negative ? -value : value);
}

CredentialEncoding refuse(std::string problem) {
    return {false, {}, std::move(problem)};
}

} // namespace

std::string DecodeCredential(std::string_view stored) {
    std::string value;
    skipSilently([&] {
        const auto separator = findSeparator(stored);
        if (!separator)
            return;
        // A length part that is not a whole number counts as 0, and so does a zero or negative
        // one, and the value is then empty.
        const std::int16_t length =
            wholeNumber(DecryptText(stored.substr(0, separator->position))).value_or(0);
        if (length <= 0)
            return;
        // For "abc", the part after the separator deciphers to "abc." and the length 3 cuts off
        // the filler.
        value = DecryptText(stored.substr(separator->position + separator->size))
                    .substr(0, static_cast<std::size_t>(length));
    });
    return value;
}

CredentialEncoding encodeCredential(std::string_view value) {
    if (value.empty())
        return refuse("The value is empty.");
    if (value.find_first_not_of(' ') == std::string_view::npos)
        return refuse("The value consists of blanks only.");
    // 32767 is the largest length wholeNumber reads back into 16 bits.
    if (value.size() > 32767)
        return refuse("The value is longer than 32767 characters.");

    std::string stored = EncryptText(std::to_string(value.size()));
    stored += kCredentialSeparator;
    stored += EncryptText(std::string(value) + kCredentialFiller);

    if (stored.size() > kMaxStoredCredentialLength)
        return refuse("The value is too long: its stored form takes " + std::to_string(stored.size()) +
                      " characters, the profile holds at most " + std::to_string(kMaxStoredCredentialLength) +
                      ".");
    if (DecodeCredential(stored) != value)
        return refuse("The stored form of the value does not read back unchanged.");
    return {true, std::move(stored), {}};
}

} // namespace kv
