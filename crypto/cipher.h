#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Raises the key's decimal digits in an enciphered text's header so that they do
// not stand there as plain digits. '0'..'9' raised by it stay clear of 0x80, the
// byte that separates the parts of a stored credential.
inline constexpr int KeyDigitOffset = 57;

inline constexpr std::int16_t kMinKey = 13;
inline constexpr std::int16_t kMaxKey = 112;

// A millisecond tick count from an arbitrary start, taken mod 2^32.
using TickSource = std::function<std::uint32_t()>;
// Replaces the tick count that keys are made from; nullptr restores the system's.
void setTickSource(TickSource source);

// A key from kMinKey to kMaxKey, taken from the tick count.
std::int16_t GenerateKey();

// Raises every character by KeyDigitOffset; a character that would pass 255 is
// reported and left out.
std::string EncryptKey(std::string_view text);
// Lowers every character by KeyDigitOffset; a character below it is left out.
std::string DecryptKey(std::string_view text);

// The decimal code of the first character (the length of the key text in an
// enciphered header); empty for an empty text.
std::string GetKeyLength(std::string_view text);

// Header (key text length, disguised key text) followed by every character
// raised by key, mod 256.
std::string encipherWithKey(std::string_view text, std::int16_t key);

// encipherWithKey with a fresh key; empty stays empty.
std::string EncryptData(std::string_view text);
// The reverse of EncryptData for any length of text; empty stays empty.
std::string DecryptData(std::string_view text);

// EncryptData then Base64Encode; a text of blanks only gives an empty text.
std::string EncryptText(std::string_view text);
// Base64Decode then DecryptData.
std::string DecryptText(std::string_view text);

// The number a text begins with, after leading blanks: optional sign, digits, optional
// fraction. 0 when the text does not begin with a number.
double leadingNumber(std::string_view text);

// Rounds to the nearest whole number, halves to the even one; empty when the result
// does not fit in 16 bits or the value is not finite.
std::optional<std::int16_t> roundToInt16(double value);

} // namespace kv
