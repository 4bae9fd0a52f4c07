/*
 * Tests the stored credential format: an encrypted decimal length, a euro-sign separator (byte
 * 0x80 or its UTF-8 form), then the encrypted value. DecodeCredential returns an empty text
 * whenever the length part is malformed, and otherwise cuts the value to that length.
 * encodeCredential reports ok, a problem text and the encoded text. The fixture's teardown removes
 * any tick source a test installs, and that source drives the key choice.
 */
#include "crypto/cipher.h"
#include "crypto/codec.h"
#include "crypto/credential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

// 0x80 is the euro sign in Windows-1252, and the three bytes below are U+20AC in UTF-8. The
// decoder accepts either form as the separator.
const std::string euro = "\x80";
const std::string utf8Euro = "\xe2\x82\xac";

class Credential : public ::testing::Test {
protected:
    void TearDown() override { setTickSource(nullptr); }
};

// Some length rules, traced: 40000 is past 16 bits and gives an empty text. "2.5" rounds half to
// even to 2, and "1.5" rounds up to 2. "1e1" is 10, which is more than the three characters, so
// the whole "abc" comes back. Trailing words like "3 x" reject the length, and the first separator
// found ends it.
TEST_F(Credential, DecodeCredentialCases) {
    const std::string abc = EncryptText("abc");
    const struct {
        const char* name;
        std::string stored;
        std::string value;
    } cases[] = {
        {"empty stored text", "", ""},
        {"no euro sign", EncryptText("3") + abc, ""},
        {"euro sign first", euro + abc, ""},
        {"length zero", EncryptText("0") + euro + abc, ""},
        {"length in words", EncryptText("three") + euro + abc, ""},
        {"length deciphers to nothing", Base64Encode(encipherWithKey("", 20)) + euro + abc, ""},
        {"negative length", EncryptText("-3") + euro + abc, ""},
        {"length beyond 16 bits", EncryptText("40000") + euro + abc, ""},
        {"nothing after the euro sign", EncryptText("3") + euro, ""},
        {"exact length", EncryptText("3") + euro + abc, "abc"},
        {"value longer than the length", EncryptText("2") + euro + abc, "ab"},
        {"value shorter than the length", EncryptText("10") + euro + abc, "abc"},
        {"length with blanks around", EncryptText(" 2 ") + euro + abc, "ab"},
        {"length with a fraction, half to even", EncryptText("2.5") + euro + abc, "ab"},
        {"length with a fraction rounding up", EncryptText("1.5") + euro + abc, "ab"},
        {"length with an exponent", EncryptText("1e1") + euro + abc, "abc"},
        {"length followed by words", EncryptText("3 x") + euro + abc, ""},
        {"a second euro sign after the value", EncryptText("3") + euro + abc + euro + EncryptText("xyz"),
         "abc"},
        {"a stray euro sign before the length", euro + EncryptText("3") + euro + abc, ""},
        {"UTF-8 euro sign", EncryptText("3") + utf8Euro + abc, "abc"},
        {"UTF-8 euro sign before a plain one", EncryptText("2") + utf8Euro + abc + euro + abc, "ab"},
        {"plain euro sign before a UTF-8 one", EncryptText("2") + euro + abc + utf8Euro + abc, "ab"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeCredential(c.stored), c.value) << c.name;
}

// A second euro sign right after the separator becomes part of the enciphered part, so the value
// no longer reads back as "abc".
TEST_F(Credential, StrayEuroSignAtTheValueSpoilsTheValue) {
    const std::string value = DecodeCredential(EncryptText("3") + euro + euro + EncryptText("abc"));
    EXPECT_NE(value, "abc");
}

TEST_F(Credential, EncodedValuesReadBackUnchanged) {
    std::string highBytes;
    for (int code = 128; code < 256; ++code)
        highBytes += static_cast<char>(code);
    // The values cover quotes, semicolons, brackets, high bytes, leading and trailing blanks,
    // NULs, an embedded 0x80 and 1500 characters. All must come back unchanged.
    for (const std::string& value : {"a"s, "s3cretpw"s, "pa;ss\"wo'rd=[x]\\"s, highBytes, "trailing  "s,
                                     "  leading"s, "\0nul\0"s, "euro\x80sign"s, std::string(1500, 'x')}) {
        const auto encoded = encodeCredential(value);
        ASSERT_TRUE(encoded.ok) << encoded.problem;
        EXPECT_EQ(DecodeCredential(encoded.text), value);
        // The encoded text holds exactly one 0x80 byte even when the value contains one, and no
        // blank, quote or semicolon.
        EXPECT_EQ(std::count(encoded.text.begin(), encoded.text.end(), '\x80'), 1);
        EXPECT_EQ(encoded.text.find_first_of(" '\";"), std::string::npos);
    }
}

// Without the filler, some key turns the last character of each of these values
// into a blank, which Base64Decode would cut off.
TEST_F(Credential, EncodedValuesSurviveEveryKey) {
    for (int key = kMinKey; key <= kMaxKey; ++key) {
        // The tick source returns key - kMinKey, so the passes step through every key from kMinKey
        // to kMaxKey.
        setTickSource([key] { return static_cast<std::uint32_t>(key - kMinKey); });
        // The last byte is 32 - key kept to eight bits. For example, key 5 gives byte 27.
        const std::string value = "pw"s + static_cast<char>((32 - key) & 255);
        const auto encoded = encodeCredential(value);
        ASSERT_TRUE(encoded.ok) << encoded.problem;
        EXPECT_EQ(DecodeCredential(encoded.text), value) << "key " << key;
    }
}

TEST_F(Credential, EncodeRefusesValuesThatCannotBeCarried) {
    // Empty and all-blank values are refused, and so are 1600 and 32768 characters. Since 1500
    // characters encode above, the length limit lies between 1500 and 1600. A refusal leaves the
    // text empty and fills the problem text.
    for (const std::string& value : {""s, "   "s, std::string(1600, 'x'), std::string(32768, 'x')}) {
        const auto encoded = encodeCredential(value);
        EXPECT_FALSE(encoded.ok) << value.size();
        EXPECT_FALSE(encoded.problem.empty());
        EXPECT_TRUE(encoded.text.empty());
    }
}

} // namespace
} // namespace kv
