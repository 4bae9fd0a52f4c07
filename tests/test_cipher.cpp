/*
 * Tests a cipher whose key comes from a tick count, which setTickSource can pin to a fixed value.
 * EncryptData writes a header and then the body. The header is the key text's length as one byte,
 * followed by each key digit shifted up by KeyDigitOffset. Each body byte is shifted by the key
 * modulo 256. DecryptData reads the header back as a rounded number. The fixture clears the tick
 * source after each test so that a pinned value cannot leak into a later test.
 */
#include "core/program_settings.h"
#include "crypto/cipher.h"
#include "crypto/codec.h"
#include "errors/report_error.h"
#include "tests/support/temp_dir.h"

#include "tests/support/error_log.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

using namespace std::string_literals;

using test::allBytes;

// The disguised header of a key text, as EncryptData puts it in front.
std::string header(const std::string& keyText) {
    // The length byte holds the key text's size. For key 105 that is 3, followed by the three
    // shifted digits.
    std::string head(1, static_cast<char>(keyText.size()));
    for (const char c : keyText)
        head += static_cast<char>(c + KeyDigitOffset);
    return head;
}

class Cipher : public test::ErrorLogTest {
protected:
    // The tick source is reset before the base teardown, so the next test gets real ticks again.
    void TearDown() override {
        setTickSource(nullptr);
        ErrorLogTest::TearDown();
    }

    static void fixTicks(std::uint32_t ticks) {
        setTickSource([ticks] { return ticks; });
    }
};

TEST_F(Cipher, GenerateKeyTakesTheTickCountModOneHundredPlusThirteen) {
    const struct {
        std::uint32_t ticks;
        std::int16_t key;
    } cases[] = {{0, 13}, {99, 112}, {100, 13}, {12345, 58}, {4294967295u, 108}};
    for (const auto& c : cases) {
        fixTicks(c.ticks);
        EXPECT_EQ(GenerateKey(), c.key) << c.ticks;
    }
    setTickSource(nullptr);
    const auto key = GenerateKey();
    EXPECT_GE(key, kMinKey);
    EXPECT_LE(key, kMaxKey);
}

TEST_F(Cipher, EncryptDataPutsTheDisguisedKeyInFront) {
    // For key 13, the header is \x02 followed by '1' and '3' shifted to 'j' and 'l', which puts
    // the offset at 57. In the body, 'A' + 13 gives 'N', and 0xFF + 13 wraps to 0x0C.
    fixTicks(0); // key 13
    EXPECT_EQ(EncryptData("A\xff"), "\x02jl"
                                    "N\x0c"s);
    fixTicks(92); // key 105
    EXPECT_EQ(EncryptData("A"), header("105") + "\xaa");
    EXPECT_EQ(EncryptData(""), "");
}

TEST_F(Cipher, SameTickGivesTheSameText) {
    fixTicks(4711);
    EXPECT_EQ(EncryptData("Salon"), EncryptData("Salon"));
    EXPECT_EQ(EncryptText("Salon"), EncryptText("Salon"));
}

TEST_F(Cipher, EveryKeyDeciphersEveryByte) {
    const std::string text = allBytes();
    for (int key = kMinKey; key <= kMaxKey; ++key) {
        // Ticks 0 to 99 yield keys 13 to 112, so subtracting kMinKey pins the loop's key.
        fixTicks(static_cast<std::uint32_t>(key - kMinKey)); // EncryptData's own key is this one
        const std::string enciphered = EncryptData(text);
        // The body is as long as the text, so everything before it is the header.
        ASSERT_EQ(enciphered.substr(0, enciphered.size() - text.size()), header(std::to_string(key)));
        ASSERT_EQ(DecryptData(enciphered), text) << "key " << key;
    }
}

TEST_F(Cipher, DecryptDataDeciphersTextsBeyondSixteenBits) {
    std::string text(100000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7);
    EXPECT_EQ(DecryptData(encipherWithKey(text, 77)), text);
}

TEST_F(Cipher, DecryptDataReadsTheKeyTextAsANumber) {
    const struct {
        std::string keyText;
        int key;
    } cases[] = {{"13", 13}, {"112", 112}, {"-5", -5}, {" 7", 7}, {"12.5", 12}, {"13.5", 14},
                 {"7x", 7},  {"ab", 0},    {"", 0},    {"+9", 9}, {"300", 300}, {"-300", -300}};
    for (const auto& c : cases) {
        // The body byte minus the key, modulo 256, gives 'A'. For key -300, (65 - 300) & 255 = 21,
        // and 21 + 300 = 321, which wraps to 65.
        const std::string body(1, static_cast<char>((65 + c.key) & 255));
        EXPECT_EQ(DecryptData(header(c.keyText) + body), "A") << '"' << c.keyText << '"';
    }
    EXPECT_EQ(errorLog(), "");
}

TEST_F(Cipher, DecryptDataOddHeaders) {
    EXPECT_EQ(DecryptData(""), "");
    // A header with no body deciphers to empty, as does a header cut short.
    EXPECT_EQ(DecryptData(header("42")), "");
    EXPECT_EQ(DecryptData(header("42").substr(0, 2)), "");
    // A zero length byte means there is no key text, so the key is 0 and the body passes through
    // unchanged.
    EXPECT_EQ(DecryptData("\0abc"s), "abc"); // no key text: key 0
}

TEST_F(Cipher, KeyBeyondSixteenBitsIsReportedAndTheTextDecipheredWithKeyZero) {
    // 99999 does not fit in sixteen bits. It is logged under number 6, and the body is deciphered
    // with key 0.
    EXPECT_EQ(DecryptData(header("99999") + "xyz"), "xyz");
    EXPECT_NE(errorLog().find("\tDecryptData\t6\t"), std::string::npos) << errorLog();
}

TEST_F(Cipher, EncryptKeyReportsAndLeavesOutCharactersThatWouldPass255) {
    // 'A' and 'B' plus 57 give 0x7A and 0x7B. 0xF0 plus 57 exceeds 255, so it is reported and
    // dropped.
    EXPECT_EQ(EncryptKey("A\xf0"
                         "B"),
              "\x7a\x7b");
    EXPECT_NE(errorLog().find("\tEncryptKey\t6\t"), std::string::npos) << errorLog();
}

TEST_F(Cipher, DecryptKeySilentlyLeavesOutCharactersBelowTheOffset) {
    // 0x10 is below the offset of 57 and is dropped without a log entry.
    EXPECT_EQ(DecryptKey("\x6a\x10\x6c"), "13");
    EXPECT_EQ(errorLog(), "");
}

TEST_F(Cipher, GetKeyLengthGivesTheFirstCodeInDecimal) {
    EXPECT_EQ(GetKeyLength(""), "");
    EXPECT_EQ(GetKeyLength("\x02xyz"), "2");
    EXPECT_EQ(GetKeyLength("\xff"), "255");
    EXPECT_EQ(GetKeyLength("\0"s), "0");
}

TEST_F(Cipher, EncryptTextRoundTripsAndKeepsBlanks) {
    fixTicks(0);
    for (const std::string& text : {"a"s, " lead"s, "trail  "s, "mid dle"s, allBytes()})
        EXPECT_EQ(DecryptText(EncryptText(text)), text) << text;
    EXPECT_EQ(EncryptText(""), "");
    // Text made only of blanks enciphers to an empty string.
    EXPECT_EQ(EncryptText("    "), "");
    EXPECT_EQ(DecryptText(""), "");
}

// Base64Decode cuts trailing blanks, so a last character that the key turns into a
// blank is lost; stored credentials put a filler behind the value for this reason.
TEST_F(Cipher, EncryptTextLosesALastCharacterEncipheredToABlank) {
    fixTicks(20); // key 33: 0xFF + 33 wraps to 32
    EXPECT_EQ(DecryptText(EncryptText("ab\xff")), "ab");
}

TEST(NumberText, RoundsHalvesToEvenAndRefusesWhatDoesNotFit) {
    const struct {
        double value;
        std::optional<std::int16_t> rounded;
    } cases[] = {{0.5, 0},
                 {1.5, 2},
                 {2.5, 2},
                 {-0.5, 0},
                 {-1.5, -2},
                 {2.4999, 2},
                 {2.5001, 3},
                 {32767.0, 32767},
                 {32767.5, std::nullopt},
                 {-32768.0, -32768},
                 {-32768.5, -32768},
                 {-32768.51, std::nullopt},
                 {1e300, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(roundToInt16(c.value), c.rounded) << c.value;
}

} // namespace
} // namespace kv
