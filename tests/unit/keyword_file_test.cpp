/*
 * Checks read_keyword_file from end to end by writing raw bytes into a temporary folder and
 * reading them back as a KeywordFile, which holds a list of keywords and a display name. Most
 * cases go through the fixture's read helper, so each table row only gives the input bytes and the
 * expected words. The cases cover how the encoding is chosen from marks and UTF-8 validity, with
 * GB18030 as the fallback. They also cover splitting on CR, LF and CR LF, dropping lines that are
 * only white space, the inclusive size limit, read failures that keep a fixed prefix, and taking
 * the name from the last path component.
 */
#include "idle/keyword_file.hpp"

#include "idle_test_support.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <random>

#include <unistd.h>

namespace lanxi {
namespace {

using testing::write_bytes;
namespace fs = std::filesystem;

class KeywordFileTest : public testing::TempFolderTest {
protected:
    // Each call writes the bytes under root(), by default as k.txt, so a loop of cases reuses one
    // path. The cases below also expect k.txt back as KeywordFile::name.
    Result<KeywordFile> read(std::string_view bytes, const std::string& name = "k.txt") {
        fs::path p = root() / name;
        write_bytes(p, bytes);
        return read_keyword_file(p);
    }
};

using Words = std::vector<std::string>;

TEST_F(KeywordFileTest, DecodesAndSplits) {
    struct Case {
        const char* what;
        std::string bytes;
        Words keywords;
    };
    // The UTF-8 byte-order mark, placed in front of some rows to show that it goes only when it
    // leads the file.
    const std::string bom = "\xEF\xBB\xBF";
    // Pieces are cut at CR, LF or CR LF and trimmed at both ends, and inner spaces stay. A piece
    // that is only white space, including U+3000, U+00A0, U+2028, vertical tab, form feed and
    // U+0085, is dropped. A leading mark goes whether or not the rest is valid UTF-8, and invalid
    // bytes become U+FFFD. UTF-16 is chosen only when its mark is present, so unmarked UTF-16LE
    // stays UTF-8 and keeps its NUL bytes.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"CR LF, blank pieces, final LF", "a\r\n\r\n b \r\nb\n", {"a", "b", "b"}},
        {"lone CR and LF both cut", "x\ry\nz", {"x", "y", "z"}},
        {"UTF-8 mark dropped when valid", bom + "词\n二", {"词", "二"}},
        {"UTF-8 mark skipped when invalid later", bom + "词\n坏\xFF", {"词", "坏\uFFFD"}},
        {"UTF-16LE with mark", std::string("\xFF\xFE\x32\x75\x0D\x00\x0A\x00\x59\x4E", 10), {"甲", "乙"}},
        {"UTF-16BE with mark", std::string("\xFE\xFF\x75\x32\x00\x0A\x4E\x59", 8), {"甲", "乙"}},
        {"UTF-16LE without mark taken as UTF-8", std::string("a\0b\0\n\0", 6),
         {std::string("a\0b\0", 4), std::string("\0", 1)}},
        {"GBK text", "\xCA\xD6\xBB\xFA\r\n\xBF\xC7", {"手机", "壳"}},
        {"single non-UTF-8 byte goes to GB18030", "\x80", {"\u20AC"}},
        {"white-space-only lines dropped, inner blank kept",
         " \t\n\u3000\u3000\n\u00A0\n\u2028\n\v\f\n\u0085\n中 间\n\u3000x\u3000", {"中 间", "x"}},
        {"U+FEFF alone is no white space", "a\n\uFEFF\n", {"a", "\uFEFF"}},
    };
    // Each case checks both the words and the name, and the test stops at the first read that
    // fails.
    for (const auto& c : cases) {
        Result<KeywordFile> r = read(c.bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->keywords, c.keywords) << c.what;
        EXPECT_EQ(r->name, "k.txt") << c.what;
    }
}

TEST_F(KeywordFileTest, UTF16WithoutMarkAndInvalidUTF8IsNotReadAsUTF16) {
    // "é" in UTF-16LE is E9 00: no UTF-8, no mark, so GB18030 reads it.
    Result<KeywordFile> r = read(std::string("\xE9\x00", 2));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->keywords.size(), 1u);
    // The exact decoded text is not fixed here: it only must not be é and must hold a replacement
    // character.
    EXPECT_NE(r->keywords[0], "é");
    EXPECT_NE(r->keywords[0].find("\uFFFD"), std::string::npos);
}

// 64 KiB of random bytes must still give some keywords, and each one must be valid UTF-8, not
// blank and free of CR and LF.
TEST_F(KeywordFileTest, BinaryGarbageGivesTextKeywords) {
    // A fixed seed gives the same bytes on every run.
    std::mt19937 gen(7);
    std::string bytes(64 * 1024, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xFF);
    Result<KeywordFile> r = read(bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->keywords.empty());
    for (const auto& k : r->keywords) {
        EXPECT_TRUE(is_valid_utf8(k));
        EXPECT_FALSE(is_blank(k));
        EXPECT_EQ(k.find_first_of("\r\n"), std::string::npos);
    }
}

// A file of exactly MAX_KEYWORD_FILE bytes is read whole as one keyword, while one byte more is
// refused with the fixed message.
TEST_F(KeywordFileTest, SizeLimitIsInclusive) {
    Result<KeywordFile> at = read(std::string(MAX_KEYWORD_FILE, 'a'));
    ASSERT_TRUE(at.ok()) << at.error();
    ASSERT_EQ(at->keywords.size(), 1u);
    EXPECT_EQ(at->keywords[0].size(), MAX_KEYWORD_FILE);

    Result<KeywordFile> over = read(std::string(MAX_KEYWORD_FILE + 1, 'a'));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "文件过大（>8MB）");
}

TEST_F(KeywordFileTest, ReadFailuresCarryTheSystemText) {
    fs::create_directory(root() / "folder.txt");
    // A missing file, a directory and /proc/self/mem each fail somewhere during reading. Each
    // error must start with the read-failure prefix and carry more text after it.
    for (const fs::path& p : {root() / "missing.txt", root() / "folder.txt", fs::path("/proc/self/mem")}) {
        Result<KeywordFile> r = read_keyword_file(p);
        ASSERT_FALSE(r.ok()) << p;
        const std::string prefix = "读取失败：";
        // rfind with position 0 only matches at the start, so this is a starts-with test.
        ASSERT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
        EXPECT_GT(r.error().size(), prefix.size()) << p;
    }
}

TEST_F(KeywordFileTest, FileWithoutReadPermissionFails) {
    // Root ignores permission bits, so the read would succeed and the check means nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    fs::path p = root() / "locked.txt";
    write_bytes(p, "a\n");
    fs::permissions(p, fs::perms::none);
    Result<KeywordFile> r = read_keyword_file(p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("读取失败：", 0), 0u);
}

// The same three lines in every form a keyword file takes; a leading mark
// changes nothing, whatever the decoding.
TEST_F(KeywordFileTest, ByteOrderMarkIsNoPartOfTheFirstKeyword) {
    const Words expected = {"手机", "a b", "壳"};
    const std::string utf8 = "手机\r\na b\n壳\n";
    // UTF-16 of the same text (手 624B, 机 673A, 壳 58F3).
    const std::string le("\x4B\x62\x3A\x67\x0D\x00\x0A\x00\x61\x00\x20\x00\x62\x00\x0A\x00\xF3\x58\x0A\x00", 20);
    std::string be = le;
    // Swapping each byte pair turns the little-endian form into the big-endian one.
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* what;
        std::string bytes;
        Words keywords;
    };
    const std::vector<Case> cases = {
        {"UTF-8 without mark", utf8, expected},
        {"UTF-8 with mark, valid throughout", bom + utf8, expected},
        {"UTF-8 with mark, an invalid byte later", bom + utf8 + "\xFF", {"手机", "a b", "壳", "\uFFFD"}},
        {"UTF-16LE with mark", "\xFF\xFE" + le, expected},
        {"UTF-16BE with mark", "\xFE\xFF" + be, expected},
        {"a mark alone on the first line", bom + "\n" + utf8, expected},
        // Only one mark goes: a second one is text.
        {"two marks", bom + bom + utf8, {"\uFEFF手机", "a b", "壳"}},
        {"a mark that does not lead stays", "x\n" + bom + "y", {"x", "\uFEFFy"}},
    };
    for (const auto& c : cases) {
        Result<KeywordFile> r = read(c.bytes);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->keywords, c.keywords) << c.what;
    }
}

TEST_F(KeywordFileTest, NameIsTheLastComponentAsText) {
    // A name byte that is not valid UTF-8 comes back as U+FFFD, while the rest of the name stays
    // as it is.
    Result<KeywordFile> r = read("a\n", "\xFF名.txt");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->name, "\uFFFD名.txt");

    // Trailing separators and '.' segments are dropped before the last part is taken. Root, an
    // empty path, '.' and a path ending in '..' all give an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"/a/b/", "b"}, {"a/./", "a"},
        {"/", ""},               {"", ""},           {"a/..", ""},   {".", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(last_path_component(path), name) << path;
}

}  // namespace
}  // namespace lanxi
