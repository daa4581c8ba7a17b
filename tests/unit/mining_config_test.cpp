/*
 * Checks how MineConfig is read from JSON, written back and loaded from a file. Each shared case
 * goes through both read_mine_config_text, which reads raw text, and read_mine_config, which reads
 * parsed Json. Both readers must agree on success, on the value and on a fragment of the error.
 * Duplicate known fields, a leading mark, trailing content and NUL bytes are only checked through
 * the text reader. Writing is checked byte for byte, including escapes, and each written form must
 * read back to an equal value.
 */
#include "mining/mine_config.hpp"

#include "mining_fake_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lanxi {
namespace {

using lanxi::testing::TempFolder;

// ok says whether the read must succeed, and error_has is checked only when it must fail.
struct ReadCase {
    const char* text;   // the JSON text
    bool ok;
    const char* error_has;  // part of the failure description
};

// Starts from a default MineConfig and applies edit, so an expected value lists only the fields
// that differ.
MineConfig with(std::function<void(MineConfig&)> edit) {
    MineConfig c;
    edit(c);
    return c;
}

// Both readers agree wherever a parsed value can express the input.
TEST(MineConfigRead, TypesAndForms) {
    // An object or an array is accepted, and unknown or differently cased keys are ignored.
    // Integers must be non-negative and fit in 64 bits, and -0, fractions and exponents are
    // refused even when their value is whole. An array with more than the eleven fields fails.
    const std::vector<ReadCase> cases = {
        {"{}", true, ""},
        {"[]", true, ""},
        {R"({"keywords":["a"],"sources":["baidu_pc"],"colour":[1,{}]})", true, ""},
        {R"({"Keywords":["a"]})", true, ""},
        {R"({"delay_ms":0})", true, ""},
        {R"({"max_count":18446744073709551615})", true, ""},
        {R"({"max_count":18446744073709551616})", false, "floating point"},
        {R"({"delay_ms":-1})", false, "integer `-1`"},
        {R"({"delay_ms":-0})", false, "expected u64"},
        {R"({"delay_ms":1.5})", false, "expected u64"},
        {R"({"delay_ms":300.0})", false, "expected u64"},
        {R"({"delay_ms":3e2})", false, "expected u64"},
        {R"({"delay_ms":"300"})", false, "string \"300\""},
        {R"({"delay_ms":null})", false, "null"},
        {R"({"keywords":["a",1]})", false, "expected a string"},
        {R"({"keywords":["a",null]})", false, "expected a string"},
        {R"({"keywords":["a",["b"]]})", false, "expected a string"},
        {R"({"keywords":"a"})", false, "expected a sequence"},
        {R"({"require_contains":1})", false, "expected a boolean"},
        {R"({"write_file":"true"})", false, "expected a boolean"},
        {R"({"save_dir":null})", false, "expected a string"},
        {R"({"save_dir":""})", true, ""},
        {R"({"sources":{}})", false, "map"},
        {R"([[],[],0,0,0,false,[],0,0,"",true,1])", false, "struct MineConfig"},
        {R"("x")", false, "struct MineConfig"},
        {"null", false, "struct MineConfig"},
        {"5", false, "struct MineConfig"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<MineConfig> from_text = read_mine_config_text(c.text);
        // Parsing first gives the second reader the same input as a Json value.
        const Result<MineConfig> from_value = read_mine_config(Json::parse(c.text));
        EXPECT_EQ(from_text.ok(), c.ok) << from_text.error();
        EXPECT_EQ(from_value.ok(), c.ok) << from_value.error();
        if (c.ok) {
            EXPECT_EQ(*from_text, *from_value);
        } else {
            EXPECT_NE(from_text.error().find(c.error_has), std::string::npos) << from_text.error();
            EXPECT_NE(from_value.error().find(c.error_has), std::string::npos) << from_value.error();
        }
    }
}

TEST(MineConfigRead, Values) {
    EXPECT_EQ(*read_mine_config(Json::parse("{}")), MineConfig{});
    EXPECT_EQ(*read_mine_config(Json::parse("[]")), MineConfig{});
    EXPECT_EQ(*read_mine_config(Json::parse(R"([["手机"],["baidu_pc"]])")), with([](MineConfig& c) {
        c.keywords = {"手机"};
        c.sources = {"baidu_pc"};
    }));
    // Field names are matched exactly, so Keywords leaves keywords at its default.
    EXPECT_TRUE(read_mine_config(Json::parse(R"({"Keywords":["a"]})"))->keywords.empty());
    EXPECT_EQ(read_mine_config(Json::parse(R"({"max_count":18446744073709551615})"))->max_count,
              UINT64_MAX);

    // Eleven array values set every field in field order, and spaces and repeated sources are kept
    // as given.
    const auto full = read_mine_config_text(
        R"([[" a "],["x","x"],1,2,3,true,["b"],4,5," d ",false])");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, with([](MineConfig& c) {
        c.keywords = {" a "};
        c.sources = {"x", "x"};
        c.delay_ms = 1;
        c.max_count = 2;
        c.concurrency = 3;
        c.require_contains = true;
        c.banned = {"b"};
        c.min_len = 4;
        c.max_len = 5;
        c.save_dir = " d ";
        c.write_file = false;
    }));
}

TEST(MineConfigRead, TextOnlyRules) {
    // A known field given twice fails, but unknown keys may repeat, even nested. Trailing content
    // and a leading mark fail. White space around the value is allowed, but white space alone is
    // not. The first type mismatch in text order is reported, and deep nesting under an unknown
    // key is skipped.
    const std::vector<ReadCase> cases = {
        {R"({"delay_ms":1,"delay_ms":2})", false, "duplicate field `delay_ms`"},
        {R"({"x":1,"x":2})", true, ""},  // unknown members may repeat
        {R"({"a":{"delay_ms":1,"delay_ms":2}})", true, ""},
        {R"({} {})", false, "parse error"},
        {"\xEF\xBB\xBF{}", false, "line 1"},
        {"", false, "parse error"},
        {" \n\t\r", false, "parse error"},
        {"{}\n  \r\n\t ", true, ""},
        {" \n{}", true, ""},
        {R"({"delay_ms":"x","delay_ms":2})", false, "string \"x\""},  // first mismatch in text order
        {R"({"keywords":[1],)", false, "expected a string"},
        {R"({"deep":[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]})", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<MineConfig> r = read_mine_config_text(c.text);
        EXPECT_EQ(r.ok(), c.ok) << r.error();
        if (!c.ok) {
            EXPECT_NE(r.error().find(c.error_has), std::string::npos) << r.error();
        }
    }
}

TEST(MineConfigRead, FieldIndex) {
    // Indexes follow the array order, and the lookup is exact about case and spaces.
    EXPECT_EQ(mine_config_field_index("keywords"), 0u);
    EXPECT_EQ(mine_config_field_index("max_len"), 8u);
    EXPECT_EQ(mine_config_field_index("write_file"), 10u);
    EXPECT_EQ(mine_config_field_index("Write_file"), std::nullopt);
    EXPECT_EQ(mine_config_field_index("write_file "), std::nullopt);
}

TEST(MineConfigWrite, FileFormByteForByte) {
    MineConfig c;
    c.keywords = {"抖音", "快手"};
    c.sources = {"baidu_pc", "sm_sug"};
    // The file form is indented by two spaces, lists every field in order, writes empty lists as
    // [] and has no final newline.
    const std::string expected =
        "{\n"
        "  \"keywords\": [\n"
        "    \"抖音\",\n"
        "    \"快手\"\n"
        "  ],\n"
        "  \"sources\": [\n"
        "    \"baidu_pc\",\n"
        "    \"sm_sug\"\n"
        "  ],\n"
        "  \"delay_ms\": 300,\n"
        "  \"max_count\": 2000,\n"
        "  \"concurrency\": 6,\n"
        "  \"require_contains\": false,\n"
        "  \"banned\": [],\n"
        "  \"min_len\": 2,\n"
        "  \"max_len\": 40,\n"
        "  \"save_dir\": \"\",\n"
        "  \"write_file\": true\n"
        "}";
    EXPECT_EQ(mine_config_file_text(c), expected);

    TempFolder dir;
    const auto path = dir.path() / "采集配置.json";
    // Writing and then loading gives back an equal value, so the file form and the reader match.
    write_mine_config(c, path);
    std::ifstream in(path, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, expected);
    EXPECT_EQ(*load_mine_config_file(path), c);
}

TEST(MineConfigWrite, Escapes) {
    MineConfig c;
    c.keywords = {"a\tb", "q\"\\", std::string("\x01\x1f\x7f", 3), "\b\f\n\r"};
    c.save_dir = "D:\\out\\";
    const std::string text = mine_config_file_text(c);
    EXPECT_NE(text.find(R"("a\tb")"), std::string::npos);
    EXPECT_NE(text.find(R"("q\"\\")"), std::string::npos);
    EXPECT_NE(text.find("\"\\u0001\\u001f\x7f\""), std::string::npos);
    EXPECT_NE(text.find(R"("\b\f\n\r")"), std::string::npos);
    EXPECT_NE(text.find(R"("save_dir": "D:\\out\\")"), std::string::npos);
    // The escaped text reads back to the same keywords and save_dir.
    EXPECT_EQ(*read_mine_config_text(text), c);
}

TEST(MineConfigFile, LoadFailures) {
    TempFolder dir;
    auto write = [&](const std::string& bytes) {
        const auto path = dir.path() / "采集配置.json";
        std::ofstream(path, std::ios::binary) << bytes;
        return load_mine_config_file(path);
    };
    // Load failures come both from reading the file and from the same rules the text reader keeps.
    EXPECT_FALSE(load_mine_config_file(dir.path() / "missing.json").ok());
    std::filesystem::create_directory(dir.path() / "folder.json");
    EXPECT_FALSE(load_mine_config_file(dir.path() / "folder.json").ok());  // opens, but cannot be read
    // Empty text, a leading mark, invalid UTF-8 in a string, a duplicate field and two values each
    // fail on load.
    EXPECT_FALSE(write("").ok());
    EXPECT_FALSE(write("\xEF\xBB\xBF{}").ok());
    EXPECT_FALSE(write("{\"save_dir\":\"\xC3\"}").ok());
    EXPECT_FALSE(write("{\"delay_ms\":1,\"delay_ms\":1}").ok());
    EXPECT_FALSE(write("{}{}").ok());
    // Blank lines and spaces after the value are accepted.
    const auto spaced = write("{\"delay_ms\": 7}\n\n  \n");
    ASSERT_TRUE(spaced.ok()) << spaced.error();
    EXPECT_EQ(spaced->delay_ms, 7u);
}

// The JSON lexer takes a NUL byte for the end of its input: the reader must
// not take a valid value followed by a NUL and anything at all.
TEST(MineConfigFile, NulByteAnywhereIsAFailure) {
    TempFolder dir;
    const auto path = dir.path() / "采集配置.json";
    const std::string valid = mine_config_file_text(with([](MineConfig& c) { c.delay_ms = 7; }));
    struct Case {
        const char* what;
        std::string bytes;
        const char* where;
    };
    const std::vector<Case> cases = {
        {"NUL right after the value", valid + std::string(1, '\0'), "line 13 column 2"},
        {"NUL and garbage", valid + std::string("\0{garbage", 9), "line 13 column 2"},
        {"NUL after trailing white space", valid + std::string("\n \0", 3), "line 14 column 2"},
        {"NUL inside the value", std::string("{\"delay_ms\":7\0}", 15), "line 1 column 14"},
        {"NUL alone", std::string(1, '\0'), "line 1 column 1"},
    };
    for (const auto& c : cases) {
        // trunc rewrites the same file for each case.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const Result<MineConfig> r = load_mine_config_file(path);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error().find(c.where), std::string::npos) << c.what << ": " << r.error();
    }
    // The valid form alone must load, so each failure above came from its NUL byte.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << valid;
    ASSERT_TRUE(load_mine_config_file(path).ok());
    EXPECT_EQ(load_mine_config_file(path)->delay_ms, 7u);
}

}  // namespace
}  // namespace lanxi
