/*
 * Checks the idle-mode setting in two ways. First, parse_idle_config is run against a table of
 * accepted and refused texts. Then load_idle_config and write_idle_config are run on a real file
 * under a temporary data folder. Loading is expected to fall back to the default IdleCfg on any
 * problem, and writing to give one exact pretty-printed JSON text that reads back to the same
 * value.
 */
#include "idle/idle_config.hpp"

#include "idle_test_support.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

using testing::read_bytes;
using testing::write_bytes;

TEST(IdleConfigParse, AcceptedAndRefusedForms) {
    // Each case pairs a text with the value it must parse to, and std::nullopt means the whole
    // text is refused.
    struct Case {
        std::string text;
        std::optional<IdleCfg> cfg;
    };
    const IdleCfg on{true, "/kw"};
    const std::vector<Case> cases = {
        {R"({"enabled": true, "dir": "/kw"})", on},
        {R"({"dir": "/kw", "enabled": true, "colour": [1, {}]})", on},
        {R"({"enabled": true})", IdleCfg{true, ""}},
        {R"({})", IdleCfg{}},
        {"{\"enabled\": true, \"dir\": \"/kw\"}\n\t \r\n", on},
        {R"([true, "/kw"])", on},
        {R"([true])", IdleCfg{true, ""}},
        {R"([])", IdleCfg{}},
        {R"({"x": {"enabled": 1, "enabled": 2}, "enabled": true, "dir": "/kw"})", on},
        {R"({"enabled": "true", "dir": "/kw"})", std::nullopt},
        {R"({"enabled": 1})", std::nullopt},
        {R"({"enabled": true, "dir": null})", std::nullopt},
        {R"({"enabled": true, "enabled": false})", std::nullopt},
        {R"({"dir": "/a", "dir": "/a"})", std::nullopt},
        {R"([true, "/kw", 1])", std::nullopt},
        {R"(["/kw"])", std::nullopt},
        {R"({"enabled": true} {"enabled": true})", std::nullopt},
        {R"({"enabled": true} x)", std::nullopt},
        {"\xEF\xBB\xBF{\"enabled\": true}", std::nullopt},
        {std::string("{\"enabled\": true}") + '\0', std::nullopt},
        {std::string("{\"enabled\": true}") + '\0' + "{garbage", std::nullopt},
        {"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"\"/kw\"", std::nullopt},
    };
    // Accepted forms are an object with enabled and dir in any order, where unknown keys are
    // ignored, and a positional array [enabled, dir] that may be shorter. Repeated keys matter
    // only at the top level. Refused are wrong types, null, top-level duplicates even with equal
    // values, extra array items, trailing text or a second value, a leading byte-order mark, an
    // embedded NUL and any top-level scalar.
    for (const auto& c : cases) EXPECT_EQ(parse_idle_config(c.text), c.cfg) << c.text;
}

class IdleConfigFile : public testing::TempFolderTest {};

TEST_F(IdleConfigFile, LoadFallsBackToDefaults) {
    EXPECT_EQ(load_idle_config(), IdleCfg{});  // no file

    write_bytes(idle_config_path(), R"({"enabled": true, "dir": "/kw"})");
    EXPECT_EQ(load_idle_config(), (IdleCfg{true, "/kw"}));

    write_bytes(idle_config_path(), "{\"enabled\": true, \"dir\": \"/k\xFF\"}");
    EXPECT_EQ(load_idle_config(), IdleCfg{});  // not UTF-8

    write_bytes(idle_config_path(), R"({"enabled": "yes", "dir": "/kw"})");
    EXPECT_EQ(load_idle_config(), IdleCfg{});

    // A folder in the file's place opens but cannot be read.
    std::filesystem::remove(idle_config_path());
    std::filesystem::create_directory(idle_config_path());
    EXPECT_EQ(load_idle_config(), IdleCfg{});
}

TEST_F(IdleConfigFile, WrittenByteForByteInOneStep) {
    ASSERT_TRUE(write_idle_config(IdleCfg{true, "D:\\kw"}).ok());
    // The text has a two-space indent and no trailing newline, and the backslash in the folder is
    // written doubled.
    EXPECT_EQ(read_bytes(idle_config_path()), "{\n  \"enabled\": true,\n  \"dir\": \"D:\\\\kw\"\n}");

    ASSERT_TRUE(write_idle_config(IdleCfg{false, "/词 \"q\"\t\x01"}).ok());
    EXPECT_EQ(read_bytes(idle_config_path()),
              "{\n  \"enabled\": false,\n  \"dir\": \"/词 \\\"q\\\"\\t\\u0001\"\n}");
    EXPECT_EQ(load_idle_config(), (IdleCfg{false, "/词 \"q\"\t\x01"}));

    // Only the file itself is left in the data folder.
    EXPECT_EQ(testing::names_in(data_dir()), std::vector<std::string>{"挂机模式.json"});
}

TEST_F(IdleConfigFile, WriteFailureGivesTheSystemText) {
    // APPDATA below a regular file: the data folder cannot exist.
    write_bytes(root() / "plain", "x");
    ::setenv("APPDATA", (root() / "plain").c_str(), 1);
    // The failure must carry the system's own text, so the error string is not empty.
    Result<void> err = write_idle_config(IdleCfg{true, "/kw"});
    ASSERT_FALSE(err.ok());
    EXPECT_FALSE(err.error().empty());
}

}  // namespace
}  // namespace lanxi
