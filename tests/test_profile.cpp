/*
 * Tests for the profile reader and writer: GetAProfile, WriteAProfile, findProfileFile,
 * profileWritePath and profileSearchDirectories, most of them driven by tables of cases.
 * ProfileTest gives each test a fresh temporary directory that holds a home config directory, two
 * system ones and a redirected error log. The reports() helper counts logged lines by function
 * name and number. Missing files must give the default with no log at all. Unusable or unreadable
 * files give the default and one report, and writes must leave every line they don't touch byte
 * for byte.
 */
#include "core/program_settings.h"
#include "errors/report_error.h"
#include "profile/profile.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Sets or (with nullptr) unsets one environment variable for a scope.
class ScopedEnv {
public:
    // Saves whether the variable existed and its old text before changing it, so that a variable
    // set to "" comes back set rather than removed. Only the name pointer is kept, so the name
    // must outlive the object; string literals do.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        m_old = old ? old : "";
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the saved text if the variable existed, or removes it. Nested instances undo in
    // reverse order of construction, which scope exit gives.
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    // Meaningful only when m_had is true; an empty string otherwise.
    std::string m_old;
    bool m_had;
};

// Distinct bytes at every position, so that a wrong cut or offset shows.
std::string pattern(std::size_t length) {
    // Position i holds the letter 'a' + i mod 26, so pattern(28) ends in "zab". A substring taken
    // from the wrong offset then fails to match the expected prefix.
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Each search restarts one past the previous hit, so overlapping hits count: countOf("aaa",
    // "aa") is 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Each test gets its own configuration directories (home, then two system
// ones) and its own error log.
class ProfileTest : public ::testing::Test {
protected:
    // m_dir is declared before m_config and m_oldLogDirectory, so it is built first and its path
    // exists when the initializer builds the home path and the colon-joined "sys1:sys2" list.
    // Settings are reset so no test sees values left by another. The log directory is created
    // because reports are written to errors.txt inside it.
    ProfileTest()
        : m_config(m_dir / "home", (m_dir / "sys1").string() + ":" + (m_dir / "sys2").string()),
          m_oldLogDirectory(errorLogDirectory()) {
        resetProgramSettings();
        programSettings().ErrorLevel = 1;
        setErrorLogDirectory(m_dir / "log");
        fs::create_directories(m_dir / "log");
    }
    // Puts back the settings and the previous log directory. The members are destroyed after this
    // body, so the temporary directory still exists while the log directory is switched back.
    ~ProfileTest() override {
        resetProgramSettings();
        setErrorLogDirectory(m_oldLogDirectory);
    }

    std::string errorLog() const { return test::readFile(m_dir / "log" / "errors.txt"); }
    // Tables of cases call this before each case, so that reports() counts only that case's lines.
    void clearErrorLog() const { fs::remove(m_dir / "log" / "errors.txt"); }
    // Matches the name and number with a tab on each side, e.g. "\tGetAProfile\t75\t". The tabs
    // keep 75 from matching 750 and the name from matching a longer one.
    std::size_t reports(const std::string& label, int number) const {
        return countOf(errorLog(), "\t" + label + "\t" + std::to_string(number) + "\t");
    }

    test::TempDir m_dir;
    test::ScopedConfigHome m_config;
    fs::path m_oldLogDirectory;
};

// Makes the parent directories, then a FIFO with mode 0600. A failure throws with errno, so a case
// never goes on without its file in place.
std::string makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    if (mkfifo(path.c_str(), 0600) != 0)
        throw std::system_error(errno, std::generic_category(), "mkfifo");
    return path.string();
}

// Values one below and one at the limit the tests expect: a 2048-character value reads back as its
// first 2047 characters.
const std::string kLong2047 = pattern(2047);
const std::string kLong2048 = pattern(2048);

// Ordinary entries mixed with edge cases. These include a line before any header, comment lines,
// padded and quoted values, vertical tabs and form feeds around a name, over-long values, a
// duplicate key, 8-bit bytes in a name and value, a header with text after its bracket, and a
// second section named like the first except for case.
const std::string kReadFixture = "Orphan=before any section\n"
                                 "; Kestrova settings\n"
                                 "[Connections]\n"
                                 "Server=abc\n"
                                 "Empty=\n"
                                 "Blank=   \n"
                                 "Spaced=   abc   \n"
                                 "Tabbed=\tabc\t\n"
                                 "Mixed= \t x \t \n"
                                 "\v\f FormFed \f\v= \v\fv\f\v\n"
                                 "QuotedTabs=\t\"\t q \t\"\t\n"
                                 "Exact=" +
                                 kLong2047 +
                                 "\n"
                                 "Over=" +
                                 kLong2048 +
                                 "\n"
                                 "Padded=   " +
                                 kLong2047 +
                                 "   \n"
                                 "Double=\"  quoted  \"\n"
                                 "QuotedSpace=\" True\"\n"
                                 "QuotedBoth=\"  a b  \"  \n"
                                 "SingleSpaced=' x '\n"
                                 "QuotedMixed=\" \t x \t \"\n"
                                 "QuotedSpaces=\"   \"\n"
                                 "Single= 'x' \n"
                                 "Unmatched=\"abc'\n"
                                 "LoneQuote=\"\n"
                                 "EmptyQuotes=\"\"\n"
                                 "Inline=abc ; not a comment\n"
                                 ";Hidden=1\n"
                                 "  \t; Indented=1\n"
                                 "Lonely\n"
                                 " \tSpacedName \t= v\n"
                                 "=nameless\n"
                                 "Dup=first\n"
                                 "Dup=second\n"
                                 "Caf\xE9=caf\xE9 cr\xE8me\n"
                                 "[ \t\vSQL Server\f\t ]  trailing text\n"
                                 "UseSsl=True\n"
                                 "[connections]\n"
                                 "Later=in the second section of that name\n";

} // namespace

// Each row names a section, key and default and checks the trimmed result. Names are trimmed, also
// in the lookup ("\tFormFed\v" finds FormFed), and match without case. The first of two duplicate
// keys wins. Text after ';' inside a value is kept. A line before any header, a line with no '=',
// and a second section of the same name are never found.
TEST_F(ProfileTest, ReadsValuesTheWayWindowsDoes) {
    const auto file = m_dir.write("read.ini", kReadFixture).string();
    struct Case {
        const char* section;
        const char* key;
        const char* defaultValue;
        std::string expected;
    };
    // Quoting rules the rows pin down: one matching pair of double or single quotes is removed,
    // then spaces inside it are trimmed but tabs stay ("\" \t x \t \"" gives "\t x \t"). An
    // unmatched or lone quote is kept as text. Over-long values, padded or not, come back cut to
    // 2047 characters.
    const Case cases[] = {
        {"Connections", "Server", "False", "abc"},
        {"Connections", "Empty", "False", ""},
        {"Connections", "Blank", "False", ""},
        {"Connections", "Spaced", "False", "abc"},
        {"Connections", "Tabbed", "False", "abc"},
        {"Connections", "Mixed", "False", "x"},
        {"Connections", "FormFed", "", "v"},
        {"Connections", "\tFormFed\v", "", "v"},
        {"Connections", "QuotedTabs", "", "\t q \t"},
        {"Connections", "Exact", "", kLong2047},
        {"Connections", "Over", "", kLong2047},
        {"Connections", "Padded", "", kLong2047},
        {"Connections", "Double", "", "quoted"},
        {"Connections", "QuotedSpace", "False", "True"},
        {"Connections", "QuotedBoth", "", "a b"},
        {"Connections", "SingleSpaced", "", "x"},
        {"Connections", "QuotedMixed", "", "\t x \t"},
        {"Connections", "QuotedSpaces", "-", ""},
        {"Connections", "Single", "", "x"},
        {"Connections", "Unmatched", "", "\"abc'"},
        {"Connections", "LoneQuote", "", "\""},
        {"Connections", "EmptyQuotes", "-", ""},
        {"Connections", "Inline", "", "abc ; not a comment"},
        {"Connections", "Hidden", "False", "False"},
        {"Connections", "; Indented", "False", "False"},
        {"Connections", "Lonely", "False", "False"},
        {"Connections", "SpacedName", "", "v"},
        {"Connections", "", "False", "False"},
        {"Connections", "Dup", "", "first"},
        {"CONNECTIONS", "caf\xE9", "", "caf\xE9 cr\xE8me"},
        {"SQL SERVER", "USESSL", "False", "True"},
        {"sql server", "usessl", "False", "True"},
        {"Connections", "Later", "False", "False"},
        {"Connections", "Missing", "False", "False"},
        {"Connections", "Missing", "", ""},
        {"Nowhere", "Server", "False", "False"},
        {"Nowhere", "Server", "", ""},
        {"", "Orphan", "False", "False"},
    };
    for (const Case& c : cases) {
        // Labels any failure with section/key, since the loop alone would not say which row broke.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GetAProfile(c.section, c.key, c.defaultValue, file), c.expected);
    }
    // None of the fixture's oddities counts as an error, so the log must read empty.
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ProfileTest, AnyLineEndingEndsALine) {
    // A lone CR, CRLF and LF each end a line. "\r\n\r" is an empty line followed by [B]. The last
    // line has no ending and is still read. "four" is not found under A, which shows the lone CR
    // started a new section.
    const auto file = m_dir.write("endings.ini", "[A]\rone=1\r\ntwo=2\nthree=3\r\n\r[B]\rfour=4").string();
    EXPECT_EQ(GetAProfile("A", "one", "", file), "1");
    EXPECT_EQ(GetAProfile("A", "two", "", file), "2");
    EXPECT_EQ(GetAProfile("A", "three", "", file), "3");
    EXPECT_EQ(GetAProfile("B", "four", "", file), "4");
    EXPECT_EQ(GetAProfile("A", "four", "-", file), "-");
}

// An old DOS editor ends the file with ^Z (0x1A); Windows reads it as a blank.
TEST_F(ProfileTest, ControlZIsABlankAroundNamesAndValues) {
    struct Case {
        const char* name;
        std::string text;
        const char* section;
        const char* key;
        std::string expected;
    };
    // ^Z counts as a blank only at the edges of a name, value or header, and before a header.
    // Inside a value it is kept, and a value of ^Z alone trims to empty. Literals are split right
    // after "\x1A" so that a following hex digit such as D or 3 is not taken into the escape.
    const Case cases[] = {
        {"after the last value", "[DEBUG]\r\nAllErrors=2\x1A", "DEBUG", "AllErrors", "2"},
        {"on a line of its own", "[DEBUG]\r\nAllErrors=2\r\n\x1A", "DEBUG", "AllErrors", "2"},
        {"several, after blanks", "[DEBUG]\nAllErrors=2 \t\x1A\x1A", "DEBUG", "AllErrors", "2"},
        {"before the value", "[DEBUG]\nAllErrors=\x1A 2", "DEBUG", "AllErrors", "2"},
        {"around the key", "[DEBUG]\n\x1A AllErrors\x1A=2", "DEBUG", "AllErrors", "2"},
        {"around the section name", "[\x1A" "DEBUG \x1A]\nAllErrors=2", "DEBUG", "AllErrors", "2"},
        {"before the header", "\x1A[DEBUG]\nAllErrors=2", "DEBUG", "AllErrors", "2"},
        {"after a quoted value", "[Connections]\nUSESSL=\"True\"\x1A", "Connections", "USESSL", "True"},
        {"inside the value", "[DEBUG]\nAllErrors=2\x1A" "3", "DEBUG", "AllErrors", "2\x1A" "3"},
        {"alone as the value", "[DEBUG]\nAllErrors=\x1A", "DEBUG", "AllErrors", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case. The default "-" tells a key that was not found
        // apart from an empty value.
        const auto file = m_dir.write("dos.ini", c.text).string();
        EXPECT_EQ(GetAProfile(c.section, c.key, "-", file), c.expected);
    }
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ProfileTest, MissingFileGivesDefaultWithoutReport) {
    // Covers a bare name looked up in the search directories, a full path, and a path through a
    // directory that doesn't exist. None of them is reported, so the log file must not even be
    // created.
    for (const std::string& file : {std::string("absent.INI"), (m_dir / "absent.ini").string(),
                                    (m_dir / "no-such-dir" / "absent.ini").string()}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(GetAProfile("Connections", "USESSL", "False", file), "False");
        EXPECT_EQ(GetAProfile("Connections", "USESSL", "", file), "");
    }
    EXPECT_FALSE(fs::exists(m_dir / "log" / "errors.txt"));
}

TEST_F(ProfileTest, UnusableFileGivesDefaultAndIsReported) {
    struct Case {
        const char* name;
        std::function<std::string()> makeFile;
        int systemError;
    };
    // Each case makes a path that exists but can't be read as profile text. Only the directory
    // cases check the system error in the log; 0 skips that check. The binary content is 13 bytes
    // long, given explicitly, so the NUL and the control bytes after it are kept. The bare-name
    // FIFO case first removes the directory that the earlier bare-name case left under the same
    // name, so the order of the cases matters.
    const Case cases[] = {
        {"directory given as a path",
         [&] {
             fs::create_directories(m_dir / "dir.ini");
             return (m_dir / "dir.ini").string();
         },
         EISDIR},
        {"directory found for a bare name",
         [&] {
             fs::create_directories(m_dir / "home" / "kestrova" / "Salon.INI");
             return std::string("Salon.INI");
         },
         EISDIR},
        {"binary file",
         [&] { return m_dir.write("binary.ini", std::string("[A]\nkey=v\n\0\x01\x02", 13)).string(); }, 0},
        {"FIFO given as a path", [&] { return makeFifo(m_dir / "fifo.ini"); }, 0},
        {"FIFO found for a bare name",
         [&] {
             fs::remove_all(m_dir / "home" / "kestrova" / "Salon.INI");
             makeFifo(m_dir / "home" / "kestrova" / "Salon.INI");
             return std::string("Salon.INI");
         },
         0},
        {"device",
         [&] {
             fs::create_symlink("/dev/null", m_dir / "device.ini");
             return (m_dir / "device.ini").string();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearErrorLog();
        const std::string file = c.makeFile();
        // The search must resolve the path, since the unblocker is given the real file. The check
        // after the read requires that the unblocker never had to step in, that is, the reader did
        // not wait on the file.
        const auto found = findProfileFile(file);
        ASSERT_TRUE(found);
        const test::FifoUnblocker unblocker(*found);

        EXPECT_EQ(GetAProfile("A", "key", "dflt", file), "dflt");
        EXPECT_FALSE(unblocker.unblocked()) << "the reader waited on the file";

        // Exactly one report per case. When a system error is expected, its number must appear on
        // a line of its own, between CRLFs.
        EXPECT_EQ(reports("GetAProfile", 75), 1u) << errorLog();
        if (c.systemError != 0) {
            EXPECT_NE(errorLog().find("\r\n" + std::to_string(c.systemError) + "\r\n"), std::string::npos)
                << errorLog();
        }
    }
}

// UTF-16LE text with its byte order mark, as Notepad saves "Unicode".
std::string utf16File(std::u16string_view text) {
    // Writes the FF FE mark, then each UTF-16 code unit low byte first. A character beyond the
    // BMP, such as U+1F600, is a surrogate pair and takes four bytes.
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

TEST_F(ProfileTest, NulBytesEndTheirLineAndUtf16FilesAreRead) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string content;
        const char* section;
        const char* key;
        std::string expected;
    };
    // A NUL ends its line: the rest is dropped and the next line reads normally. A NUL before "]"
    // or "=" leaves the header or key incomplete, so those lookups give "-". UTF-16 with its mark
    // is converted to Windows-1252: é stays 0xE9, and € and Š become 0x80 and 0x8A. Unmapped code
    // units each become "?", so α, 中 and the emoji's surrogate pair give four. An odd last byte is
    // dropped, and without the mark the bytes are read as 8-bit text.
    const Case cases[] = {
        {"NUL inside a value", "[A]\r\nkey=v\0junk\r\nnext=2\r\n"s, "A", "key", "v"},
        {"line after a NUL", "[A]\r\nkey=v\0junk\r\nnext=2\r\n"s, "A", "next", "2"},
        {"NUL-padded tail after a power cut", "[A]\r\nkey=v\r\n"s + std::string(4096, '\0'), "A", "key", "v"},
        {"NULs on a line of their own", "[A]\r\n\0\0\0\r\nkey=v\r\n"s, "A", "key", "v"},
        {"NUL before a header's bracket", "[A\0]\r\nkey=v\r\n"s, "A", "key", "-"},
        {"NUL before a key's '='", "[A]\r\nkey\0=v\r\n"s, "A", "key", "-"},
        {"^Z at the end, NULs after", "[A]\r\nkey=v\r\n\x1A\0\0"s, "A", "key", "v"},
        {"UTF-16", utf16File(u"[Connections]\r\nUSESSL=True\r\n"), "connections", "usessl", "True"},
        {"UTF-16 with tabs", utf16File(u"[Connections]\r\n\tUSESSL\t=\tTrue\t\r\n"), "Connections", "USESSL",
         "True"},
        {"UTF-16 to Windows-1252", utf16File(u"[A]\r\nkey=Caf\u00E9 \u20AC\u0160\r\n"), "A", "key",
         "Caf\xE9 \x80\x8A"},
        {"UTF-16 beyond Windows-1252", utf16File(u"[A]\r\nkey=\u03B1\u4E2D\U0001F600x\r\n"), "A", "key",
         "????x"},
        {"UTF-16 with an odd last byte", utf16File(u"[A]\r\nkey=v") + "\x41", "A", "key", "v"},
        {"UTF-16 NUL ends the line", utf16File(u"[A]\r\nkey=v\0w\r\n"s), "A", "key", "v"},
        {"UTF-16 bytes without the mark", utf16File(u"[A]\r\nkey=v\r\n").substr(2), "A", "key", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir.write("nul.ini", c.content);
        EXPECT_EQ(GetAProfile(c.section, c.key, "-", file.string()), c.expected);
    }
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ProfileTest, UnreadableFileGivesDefaultAndIsReported) {
    // Root can open the file despite its permissions, so the failure under test would not happen.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    const auto file = m_dir.write("locked.ini", "[A]\nkey=v\n");
    // With no permission bits the open fails with EACCES, which must be logged once.
    fs::permissions(file, fs::perms::none);

    EXPECT_EQ(GetAProfile("A", "key", "dflt", file.string()), "dflt");

    EXPECT_EQ(reports("GetAProfile", 75), 1u);
    EXPECT_NE(errorLog().find("\r\n" + std::to_string(EACCES) + "\r\n"), std::string::npos);
}

TEST_F(ProfileTest, HugeLinesAreNoFailure) {
    // A 100 KiB line with no '=', a 100 KiB value and a 100 KiB entry with no name. The value
    // comes back cut to 2047 characters, the line after them is still found, and nothing is
    // reported.
    const std::string big = pattern(100 * 1024);
    const auto file = m_dir.write("huge.ini", "[A]\n" + std::string(100 * 1024, 'g') + "\n" + "Big=" + big +
                                                  "\n" + "=" + big + "\n" + "After=ok\n");

    EXPECT_EQ(GetAProfile("A", "Big", "", file.string()), big.substr(0, 2047));
    EXPECT_EQ(GetAProfile("A", "After", "", file.string()), "ok");
    EXPECT_EQ(GetAProfile("A", std::string(100 * 1024, 'g'), "-", file.string()), "-");
    EXPECT_EQ(errorLog(), "");
}

TEST(ProfileLocationTest, SearchDirectoriesFollowTheXdgVariables) {
    struct Case {
        const char* configHome;
        const char* configDirs;
        std::vector<fs::path> expected;
    };
    // With HOME=/h, an unset or empty XDG_CONFIG_HOME falls back to /h/.config, and
    // XDG_CONFIG_DIRS falls back to /etc/xdg; "kestrova" is appended to each. In the last row the
    // relative home is replaced by the fallback, and only /a survives from the list.
    const Case cases[] = {
        {"/x/home", "/a:/b", {"/x/home/kestrova", "/a/kestrova", "/b/kestrova"}},
        {nullptr, nullptr, {"/h/.config/kestrova", "/etc/xdg/kestrova"}},
        {"", "", {"/h/.config/kestrova", "/etc/xdg/kestrova"}},
        // Relative and empty entries would depend on the current directory.
        {"relative", "relative::/a:", {"/h/.config/kestrova", "/a/kestrova"}},
    };
    // Fixed for the whole loop so the fallback paths are known. The two inner variables are
    // restored at the end of each iteration, before the next row sets them.
    const ScopedEnv home("HOME", "/h");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configHome ? c.configHome : "(unset)") + " " +
                     (c.configDirs ? c.configDirs : "(unset)"));
        const ScopedEnv configHome("XDG_CONFIG_HOME", c.configHome);
        const ScopedEnv configDirs("XDG_CONFIG_DIRS", c.configDirs);
        EXPECT_EQ(profileSearchDirectories(), c.expected);
    }
}

TEST_F(ProfileTest, HomeConfigBeatsSystemConfig) {
    // The same name exists in home, sys1 and sys2. Lookup takes the first that exists in that
    // order, which removing them one at a time shows.
    const auto homeFile = m_dir.write("home/kestrova/kestrova.INI", "[DEBUG]\nAllErrors=home\n");
    const auto firstSystemFile = m_dir.write("sys1/kestrova/kestrova.INI", "[DEBUG]\nAllErrors=sys1\n");
    m_dir.write("sys2/kestrova/kestrova.INI", "[DEBUG]\nAllErrors=sys2\n");
    // Looked up on its own: found in the second system directory only.
    m_dir.write("sys2/kestrova/Salon.INI", "[Connections]\nUSESSL=True\n");

    EXPECT_EQ(GetAProfile("DEBUG", "AllErrors", "", "kestrova.INI"), "home");
    EXPECT_EQ(GetAProfile("Connections", "USESSL", "False", "Salon.INI"), "True");
    fs::remove(homeFile);
    EXPECT_EQ(GetAProfile("DEBUG", "AllErrors", "", "kestrova.INI"), "sys1");
    fs::remove(firstSystemFile);
    EXPECT_EQ(GetAProfile("DEBUG", "AllErrors", "", "kestrova.INI"), "sys2");

    // Writing never changes a system-wide file: it goes to the user's own.
    WriteAProfile("DEBUG", "AllErrors", "mine", "kestrova.INI");
    // The write went to the home directory, recreating the file removed above, and left sys2's
    // copy byte for byte.
    EXPECT_EQ(test::readFile(m_dir / "sys2/kestrova/kestrova.INI"), "[DEBUG]\nAllErrors=sys2\n");
    EXPECT_EQ(GetAProfile("DEBUG", "AllErrors", "", "kestrova.INI"), "mine");
    EXPECT_TRUE(fs::exists(homeFile));
}

TEST(ProfileLocationTest, FileNameMatchesWithoutLetterCase) {
    struct Case {
        std::vector<const char*> entries;
        const char* found;
    };
    // With several spellings in one directory, the exact spelling wins. Failing that, the first
    // name in byte order is taken, where capitals sort first: "KESTROVA.ini" before
    // "Kestrova.INI". A suffix or prefix never matches. With no match, the write path is the given
    // name in the home config directory.
    const Case cases[] = {
        {{"KESTROVA.ini"}, "KESTROVA.ini"},
        {{"KESTROVA.ini", "kestrova.INI", "Kestrova.ini"}, "kestrova.INI"},
        {{"Kestrova.INI", "kestrova.ini", "KESTROVA.ini"}, "KESTROVA.ini"},
        {{"kestrova.INI.bak", "xkestrova.INI"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.front());
        test::TempDir dir;
        // Points the config home at this row's own directory, so rows don't see each other's
        // files.
        const test::ScopedConfigHome config(dir.path());
        for (const char* entry : c.entries)
            dir.write(std::string("kestrova/") + entry, "[DEBUG]\nAllErrors=1\n");

        const auto found = findProfileFile("kestrova.INI");
        if (c.found) {
            ASSERT_TRUE(found);
            EXPECT_EQ(*found, dir / "kestrova" / c.found);
            EXPECT_EQ(profileWritePath("kestrova.INI"), *found);
            EXPECT_EQ(GetAProfile("debug", "allerrors", "0", "kestrova.INI"), "1");
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(profileWritePath("kestrova.INI"), dir / "kestrova" / "kestrova.INI");
        }
    }
}

// A name with a directory part is used as given, not searched for. The home config file of the
// same name is ignored for both reading and writing.
TEST_F(ProfileTest, PathIsUsedAsItStands) {
    m_dir.write("home/kestrova/kestrova.INI", "[DEBUG]\nAllErrors=1\n");
    const auto elsewhere = m_dir / "elsewhere" / "kestrova.INI";

    EXPECT_FALSE(findProfileFile(elsewhere.string()));
    EXPECT_EQ(profileWritePath(elsewhere.string()), elsewhere);
    EXPECT_EQ(GetAProfile("DEBUG", "AllErrors", "0", elsewhere.string()), "0");
}

namespace {

// CRLF text with comments, blank lines, an indented key with spaces around "=" and an indented
// comment. Writes must change only their own line.
const std::string kCrLfProfile = "; Salon settings\r\n"
                                 "\r\n"
                                 "[Connections]\r\n"
                                 "  Server = old\r\n"
                                 "  ; the catalog follows\r\n"
                                 "Catalog=Main\r\n"
                                 "\r\n"
                                 "; debugging\r\n"
                                 "[DEBUG]\r\n"
                                 "AllErrors=0\r\n";

} // namespace

TEST_F(ProfileTest, WriteKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string original;
        const char* section;
        const char* key;
        std::string value;
        std::string expected;
    };
    // The expected texts show how writes work. A replaced line becomes key=value in the file's
    // spelling of the key, losing its indentation. A new key goes after the section's last key
    // line, before any blank line, or right after a header with no keys. A new section is appended
    // at the end. New lines take the file's line ending, CRLF for an empty file. A missing final
    // line ending is added before appending.
    const Case cases[] = {
        {"replace, spelled as in the file", kCrLfProfile, "CONNECTIONS", "server", "new",
         "; Salon settings\r\n\r\n[Connections]\r\nServer=new\r\n  ; the catalog follows\r\nCatalog=Main\r\n"
         "\r\n; debugging\r\n[DEBUG]\r\nAllErrors=0\r\n"},
        {"replace with 8-bit text", kCrLfProfile, "Connections", "Catalog", "Caf\xE9 Cr\xE8me",
         "; Salon settings\r\n\r\n[Connections]\r\n  Server = old\r\n  ; the catalog follows\r\n"
         "Catalog=Caf\xE9 Cr\xE8me\r\n\r\n; debugging\r\n[DEBUG]\r\nAllErrors=0\r\n"},
        {"add key after the section's last key", kCrLfProfile, "Connections", "USESSL", "True",
         "; Salon settings\r\n\r\n[Connections]\r\n  Server = old\r\n  ; the catalog follows\r\n"
         "Catalog=Main\r\nUSESSL=True\r\n\r\n; debugging\r\n[DEBUG]\r\nAllErrors=0\r\n"},
        {"add key to the last section", kCrLfProfile, "debug", "Trace", "1", kCrLfProfile + "Trace=1\r\n"},
        {"add section", kCrLfProfile, "Locations", "Server1", "Shop A",
         kCrLfProfile + "[Locations]\r\nServer1=Shop A\r\n"},
        {"add key to a section without keys", "[A]\r\n\r\n[B]\r\nx=1\r\n", "A", "k", "v",
         "[A]\r\nk=v\r\n\r\n[B]\r\nx=1\r\n"},
        {"LF file without a final line ending", "[A]\nk=1", "A", "n", "2", "[A]\nk=1\nn=2\n"},
        {"section appended to an LF file", "[A]\nk=1", "B", "x", "y", "[A]\nk=1\n[B]\nx=y\n"},
        {"empty file", "", "ssu", "ca", "x", "[ssu]\r\nca=x\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir.write("write.ini", c.original);

        WriteAProfile(c.section, c.key, c.value, file.string());

        EXPECT_EQ(test::readFile(file), c.expected);
        // Every write must also read back as the value just written.
        EXPECT_EQ(GetAProfile(c.section, c.key, "-", file.string()), c.value);
    }
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ProfileTest, WriteCreatesFileAndDirectory) {
    // No file exists yet, so the first write creates it and its kestrova directory in the home
    // config directory, with CRLF endings. The second write adds to the section the first one
    // made.
    WriteAProfile("ssu", "ca", "secret", "kestrova.INI");
    WriteAProfile("ssu", "ky", "other", "kestrova.INI");

    EXPECT_EQ(test::readFile(m_dir / "home" / "kestrova" / "kestrova.INI"),
              "[ssu]\r\nca=secret\r\nky=other\r\n");
    EXPECT_EQ(errorLog(), "");
}

TEST_F(ProfileTest, WriteReplacesTheFileSafely) {
    const auto file = m_dir.write("home/kestrova/Salon.INI", "[A]\nk=1\n");
    // Mode 0640 and a symlink under another name. Writes through either name must update the
    // target rather than the link, keep the mode, leave the link a link, and leave only these two
    // entries behind.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const auto link = m_dir / "home" / "kestrova" / "kestrova.INI";
    fs::create_symlink("Salon.INI", link);

    WriteAProfile("A", "k", "2", "Salon.INI");
    WriteAProfile("A", "via", "link", "kestrova.INI");

    EXPECT_EQ(test::readFile(file), "[A]\nk=2\nvia=link\n");
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(link));
    std::vector<fs::path> entries(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
    EXPECT_EQ(entries.size(), 2u) << "a temporary file was left behind";
}

TEST_F(ProfileTest, WriteRefusesTextsThatWouldChangeTheFileStructure) {
    struct Case {
        const char* section;
        const char* key;
        std::string value;
    };
    // Each row would add a line break or NUL, put ']' in a section or '=' in a key, give an empty
    // or blank name, or start a key with ';' or '['. Every one is refused with one report, and the
    // file stays as it was.
    const Case cases[] = {
        {"A", "k", "one\r\nX=2"}, {"A", "k", "one\nX=2"},
        {"A", "k", "one\r[B]"},   {"A", "k", std::string("a\0b", 3)},
        {"A\n", "k", "v"},        {"A", "k\r", "v"},
        {"A]x", "k", "v"},        {"A", "k=1", "v"},
        {"A", "", "v"},           {"A", "  ", "v"},
        {"", "k", "v"},           {"A", ";k", "v"},
        {"A", "[k]", "v"},
    };
    const std::string original = "[A]\r\nk=old\r\n";
    const auto file = m_dir.write("refuse.ini", original);
    for (const Case& c : cases)
        WriteAProfile(c.section, c.key, c.value, file.string());

    EXPECT_EQ(test::readFile(file), original);
    EXPECT_EQ(reports("WriteAProfile", 5), std::size(cases)) << errorLog();
}

TEST_F(ProfileTest, WriteFailuresAreReported) {
    // A directory, a file ending in NULs, and a UTF-16 file. The NUL-padded case reads without a
    // report in the tests above, yet a write must refuse it. Each refusal leaves the target
    // unchanged and is logged once, three in all.
    fs::create_directories(m_dir / "dir.ini");
    const std::string binary("[A]\nk=1\n\0\0", 10);
    const auto binaryFile = m_dir.write("binary.ini", binary);

    // UTF-16 without a NUL byte; written line by line as 8-bit text it would be garbled.
    const std::string unicode = utf16File(u"\u4E2D\u6587");
    const auto unicodeFile = m_dir.write("unicode.ini", unicode);

    WriteAProfile("A", "k", "2", (m_dir / "dir.ini").string());
    WriteAProfile("A", "k", "2", binaryFile.string());
    WriteAProfile("A", "k", "2", unicodeFile.string());

    EXPECT_TRUE(fs::is_directory(m_dir / "dir.ini"));
    EXPECT_EQ(test::readFile(binaryFile), binary);
    EXPECT_EQ(test::readFile(unicodeFile), unicode);
    EXPECT_EQ(reports("WriteAProfile", 75), 3u) << errorLog();
}
