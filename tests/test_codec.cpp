/*
 * Pins the program's own base-64 codec and its base-62 digit helpers. Encoding is checked against
 * fixed digits, because stored texts depend on the table order. Decoding is checked on round
 * trips, on trailing blanks and NULs, and on characters outside the table. A short last group is
 * also covered. The base-62 functions turn digits into values and back, and shift digits round a
 * ring of 62.
 */
#include "crypto/base62.h"
#include "crypto/codec.h"
#include "errors/error_info.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

using test::allBytes;

// Every digit must be one of 64 distinct printable ASCII characters, 33 to 126. None may be a
// quote, double quote, semicolon, equals sign, bracket or backslash, so an encoded text can stand
// as an INI value without quoting.
TEST(CodecAlphabet, HoldsSixtyFourDigitsThatAnIniValueCarriesUntouched) {
    const std::set<char> distinct(CodecAlphabet.begin(), CodecAlphabet.end());
    EXPECT_EQ(distinct.size(), 64u);
    for (const char c : CodecAlphabet) {
        EXPECT_GE(c, 33) << c;
        EXPECT_LE(c, 126) << c;
        EXPECT_EQ(std::string_view("'\";=[]\\").find(c), std::string_view::npos) << c;
    }
}

// Stored texts already in the field depend on the digit order: these pin it.
TEST(Base64Encode, GivesTheKnownDigitsOfTheProgramsOwnTable) {
    EXPECT_EQ(Base64Encode("Man"), "N4kn");
    EXPECT_EQ(Base64Encode("M"), "N_Q*"); // filled up with two blanks
    EXPECT_EQ(Base64Encode("\x00\xff\x80"s), "QzUQ");
}

// Each started group of three bytes gives four digits. Five bytes give (5 + 2) / 3 * 4 = 8 digits,
// and the empty text gives none.
TEST(Base64Codec, RoundTripsTextsOfEveryGroupLength) {
    const std::string texts[] = {""s,
                                 "a"s,
                                 "ab"s,
                                 "abc"s,
                                 "abcd"s,
                                 "abcde"s,
                                 "a b;c\"d'"s,
                                 allBytes(),
                                 "x\0\0"s,
                                 "\0"s,
                                 std::string(3000, 'z')};
    for (const auto& text : texts) {
        const std::string encoded = Base64Encode(text);
        EXPECT_EQ(encoded.size(), (text.size() + 2) / 3 * 4) << text;
        EXPECT_EQ(Base64Decode(encoded), text) << text;
    }
}

// Decoding drops blanks at the end of the decoded text but keeps leading and inner blanks and
// trailing NUL bytes.
TEST(Base64Codec, LosesTrailingBlanksButKeepsTrailingNuls) {
    EXPECT_EQ(Base64Decode(Base64Encode("ab   ")), "ab");
    EXPECT_EQ(Base64Decode(Base64Encode("   ")), "");
    EXPECT_EQ(Base64Decode(Base64Encode("ab\0\0"s)), "ab\0\0"s);
    EXPECT_EQ(Base64Decode(Base64Encode(" a b ")), " a b");
}

// A character outside the table reads as digit 63, the same value as 'd'. Four digits of 63 give
// 24 one bits, which is three 0xff bytes.
TEST(Base64Decode, CountsCharactersOutsideTheTableAsDigit63) {
    const std::string allOnes = "\xff\xff\xff";
    ASSERT_EQ(CodecAlphabet[63], 'd');
    EXPECT_EQ(Base64Decode("dddd"), allOnes);
    // Upper-case I is a digit of the table, lower-case i is not.
    ASSERT_NE(CodecAlphabet.find('I'), std::string_view::npos);
    ASSERT_EQ(CodecAlphabet.find('i'), std::string_view::npos);
    EXPECT_EQ(Base64Decode("iiii"), allOnes);
    EXPECT_NE(Base64Decode("IIII"), allOnes);
    EXPECT_EQ(Base64Decode("    "), allOnes);
    EXPECT_EQ(Base64Decode("\x80"), allOnes);
}

TEST(Base64Decode, FillsUpAShortLastGroupWithBlanks) {
    // "N4knT": the last group reads as T followed by three digits 63.
    const int t = static_cast<int>(CodecAlphabet.find('T'));
    // The three filler positions read as digit 63, like any non-table character. The first byte is
    // therefore t shifted left two bits, ORed with the top two bits of 63 (that is, 3), then kept
    // to eight bits. The two following bytes are 0xff.
    EXPECT_EQ(Base64Decode("N4knT"), "Man"s + static_cast<char>(((t << 2) | 3) & 255) + "\xff\xff");
}

TEST(Base62, MapsDigitsAndValuesBothWays) {
    const struct {
        char digit;
        int value;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'Z', 35}, {'a', 36}, {'z', 61}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base62Value(c.digit), c.value) << c.digit;
        EXPECT_EQ(Base62Digit(c.value), c.digit) << c.value;
    }
    for (int value = 0; value < 62; ++value)
        EXPECT_EQ(Base62Value(Base62Digit(value)), value);
    // A character outside 0-9, A-Z and a-z reads as 0. A value outside 0..61 makes Base62Digit
    // throw Failure.
    EXPECT_EQ(Base62Value('-'), 0);
    EXPECT_EQ(Base62Value('\xe9'), 0);
    EXPECT_THROW(Base62Digit(62), Failure);
    EXPECT_THROW(Base62Digit(-1), Failure);
}

TEST(Base62, ShiftsDigitsRoundTheRingBothWays) {
    const struct {
        char digit;
        int places;
        char shifted;
    } cases[] = {{'0', 0, '0'},  {'0', 10, 'A'},   {'z', 1, '0'},   {'0', -1, 'z'},
                 {'A', 62, 'A'}, {'5', -130, 'z'}, {'Y', 130, 'e'}, {'-', 3, '3'}};
    for (const auto& c : cases)
        EXPECT_EQ(Base62Shift(c.digit, c.places), c.shifted) << c.digit << " by " << c.places;
}

} // namespace
} // namespace kv
