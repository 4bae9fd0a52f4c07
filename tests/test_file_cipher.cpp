/*
 * Tests the file encryption, decryption and Base64 file helpers by writing real files into a
 * per-test temporary directory and checking the bytes and results that come back. The sizes used
 * sit on both sides of 30720-byte chunks, since the encrypted size grows by one header per chunk.
 * The tick source that a test installs changes the header size, and TearDown clears it. Failures
 * are expected to come back as a result with ok false and a problem text, mostly without writing
 * to the error log.
 */
#include "core/program_settings.h"
#include "crypto/cipher.h"
#include "crypto/codec.h"
#include "crypto/file_cipher.h"
#include "errors/report_error.h"
#include "tests/support/temp_dir.h"

#include "tests/support/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace kv {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

std::string randomBytes(std::size_t size) {
    // Seeding with the size makes each size give the same bytes on every run, so a failing size
    // can be reproduced.
    std::mt19937 generator(static_cast<std::mt19937::result_type>(size));
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(byte(generator));
    return bytes;
}

class FileCipher : public test::ErrorLogTest {
protected:
    void TearDown() override {
        // The tick lambda set in EncryptFileWritesOneHeaderPerChunk captures a case by reference,
        // so clearing it here keeps later tests from calling it after that case is gone.
        setTickSource(nullptr);
        ErrorLogTest::TearDown();
    }

    // Each test gets its own directory, so the file names reused across tests and loop passes do
    // not collide.
    test::TempDir dir;
};

TEST_F(FileCipher, RoundTripsAcrossChunkBoundaries) {
    // The sizes are empty, one byte, exactly one chunk, one byte over it, exactly two chunks, and
    // several chunks that do not divide evenly.
    for (const std::size_t size : {0u, 1u, 30720u, 30721u, 61440u, 100000u}) {
        const std::string bytes = randomBytes(size);
        const auto plain = dir.write("plain.bin", bytes);
        ASSERT_TRUE(EncryptFile(plain, dir / "secret.bin").ok);
        ASSERT_TRUE(DecryptFile(dir / "secret.bin", dir / "back.bin").ok);
        EXPECT_EQ(test::readFile(dir / "back.bin"), bytes) << size;
    }
    EXPECT_EQ(errorLog(), "");
}

// For example, 30721 bytes fill one 30720-byte chunk and leave one byte for a second, so two
// 3-byte headers give 30721 + 6.
TEST_F(FileCipher, EncryptFileWritesOneHeaderPerChunk) {
    const struct {
        std::size_t size;
        std::uint32_t ticks;
        std::uintmax_t encryptedSize;
    } cases[] = {
        {30720, 0, 30720 + 3},      // key 13: header of 3
        {61440, 0, 61440 + 2 * 3},  // two chunks
        {30721, 0, 30721 + 2 * 3},  // a second chunk of one byte
        {61440, 90, 61440 + 2 * 4}, // key 103: header of 4
    };
    for (const auto& c : cases) {
        setTickSource([&c] { return c.ticks; });
        const auto plain = dir.write("plain.bin", randomBytes(c.size));
        ASSERT_TRUE(EncryptFile(plain, dir / "secret.bin").ok);
        EXPECT_EQ(fs::file_size(dir / "secret.bin"), c.encryptedSize) << c.size;
        ASSERT_TRUE(DecryptFile(dir / "secret.bin", dir / "back.bin").ok);
        EXPECT_EQ(fs::file_size(dir / "back.bin"), c.size);
    }
}

TEST_F(FileCipher, LeavesFilesAloneWhenSourceAndTargetAreTheSame) {
    const auto file = dir.write("Data.bin", "content");
    // The same file is named by a different letter case, by the identical path and through a "."
    // component, and every spelling must be refused.
    for (const auto& target : {dir / "data.BIN", dir / "Data.bin", dir / "." / "Data.bin"}) {
        const auto encrypted = EncryptFile(file, target);
        EXPECT_FALSE(encrypted.ok);
        EXPECT_NE(encrypted.problem.find("same file"), std::string::npos) << encrypted.problem;
        EXPECT_FALSE(DecryptFile(file, target).ok);
        EXPECT_EQ(test::readFile(file), "content");
    }
    // The differently cased name was never created, so no write reached the disk.
    EXPECT_FALSE(fs::exists(dir / "data.BIN"));
}

TEST_F(FileCipher, MissingSourceOrUnwritableTargetEndsQuietly) {
    const auto missing = EncryptFile(dir / "missing.bin", dir / "target.bin");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.problem.find("cannot open source"), std::string::npos) << missing.problem;
    EXPECT_FALSE(fs::exists(dir / "target.bin"));

    const auto plain = dir.write("plain.bin", "content");
    const auto unwritable = DecryptFile(plain, dir / "no-such-dir" / "target.bin");
    EXPECT_FALSE(unwritable.ok);
    EXPECT_NE(unwritable.problem.find("cannot open target"), std::string::npos) << unwritable.problem;
    // Both failures come back only in the result's problem text; the error log stays empty.
    EXPECT_EQ(errorLog(), "");
}

TEST_F(FileCipher, Base64EncodeFileEncodesAtMostTheFirstMegabyte) {
    const std::string bytes = randomBytes(2000000);
    const auto big = dir.write("big.bin", bytes);
    // The 2,000,000-byte file is read only up to 1,048,576 bytes.
    EXPECT_EQ(Base64EncodeFile(big), Base64Encode(bytes.substr(0, 1048576)));
    EXPECT_EQ(Base64EncodeFile(dir.write("small.bin", "abc")), Base64Encode("abc"));
    EXPECT_EQ(Base64EncodeFile(dir.write("empty.bin", "")), "");
    // A missing file and an empty path give an empty string rather than a failure.
    EXPECT_EQ(Base64EncodeFile(dir / "missing.bin"), "");
    EXPECT_EQ(Base64EncodeFile(""), "");
}

TEST_F(FileCipher, Base64DecodeFileWritesOverAnOlderTargetWithoutCuttingItShort) {
    const auto source = dir.write("encoded.txt", Base64Encode("abc") + "\r\n" + Base64Encode("def") + "\r" +
                                                     Base64Encode("gh"));
    const auto target = dir.write("target.bin", "0123456789ABCDEFGHIJ");
    // The decoder joins the lines split by "\r\n" and "\r" into 8 bytes and writes them over the
    // first 8 bytes of the 20-byte target. The 12 bytes after them stay in place because the
    // target is not truncated.
    ASSERT_TRUE(Base64DecodeFile(source, target).ok);
    EXPECT_EQ(test::readFile(target), "abcdefgh"
                                      "89ABCDEFGHIJ");

    ASSERT_TRUE(Base64DecodeFile(source, dir / "new.bin").ok);
    EXPECT_EQ(test::readFile(dir / "new.bin"), "abcdefgh");
    EXPECT_EQ(errorLog(), "");
}

TEST_F(FileCipher, Base64DecodeFileKeepsALineFeedAloneInTheLine) {
    // "<abc>\n" is one line of five characters, filled up to two groups.
    const auto source = dir.write("encoded.txt", Base64Encode("abc") + "\n");
    ASSERT_TRUE(Base64DecodeFile(source, dir / "target.bin").ok);
    EXPECT_EQ(test::readFile(dir / "target.bin"), "abc\xff\xff\xff");
}

TEST_F(FileCipher, Base64DecodeFileReportsATargetItCannotOpen) {
    const auto source = dir.write("encoded.txt", Base64Encode("abc"));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(Base64DecodeFile(source, dir / "folder").ok);
    // A directory as target fails, and unlike the earlier failures it leaves a log line that names
    // Base64DecodeFile.
    EXPECT_NE(errorLog().find("\tBase64DecodeFile\t75\t"), std::string::npos) << errorLog();

    EXPECT_FALSE(Base64DecodeFile(dir / "missing.txt", dir / "target.bin").ok);
    EXPECT_FALSE(Base64DecodeFile("", dir / "target.bin").ok);
    // A missing or empty source path fails before any target file is created.
    EXPECT_FALSE(fs::exists(dir / "target.bin"));
}

} // namespace
} // namespace kv
