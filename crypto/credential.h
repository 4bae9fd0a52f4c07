#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// A stored credential is EncryptText(decimal length) + separator + EncryptText(value
// + filler). The separator is the euro sign of Windows-1252; an administrator who
// edits the profile in a UTF-8 editor leaves its UTF-8 form instead, and both count.
inline constexpr char kCredentialSeparator = '\x80';
inline constexpr std::string_view kCredentialSeparatorUtf8 = "\xE2\x82\xAC";

// Follows the value so that its last enciphered character is never a blank, which
// Base64Decode would cut off. '.' raised by any key stays clear of a blank.
inline constexpr char kCredentialFiller = '.';

// The profile reader cuts values longer than this.
inline constexpr std::size_t kMaxStoredCredentialLength = 2047;

// The value a stored credential carries; empty when it carries none or cannot be read.
std::string DecodeCredential(std::string_view stored);

struct CredentialEncoding {
    bool ok = false;
    std::string text;    // the stored form, when ok
    std::string problem; // why the value cannot be stored, when not ok
};

// The stored form of value, checked to read back unchanged.
CredentialEncoding encodeCredential(std::string_view value);

} // namespace kv
