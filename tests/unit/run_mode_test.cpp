/*
 * Feeds argument lists to choose_run_mode and checks the kind and keyword it picks. Every element
 * is scanned, the first one included, so a lone "--srccheck=零" still counts. "--dllcheck" must
 * match exactly and wins over "--srccheck" in either order. "--srccheck" matches as a prefix and
 * takes its keyword from after the first '='.
 */
#include "app/run_mode.hpp"

#include <gtest/gtest.h>

namespace lanxi {
namespace {

struct ModeCase {
    std::vector<std::string> args;
    RunModeKind kind;
    std::string keyword;
};

TEST(RunMode, SwitchRules) {
    // The keyword is trimmed of spaces, tabs and U+3000, falls back to 抖音 when blank, keeps any
    // later '=', comes from the first srccheck switch only, and shows bad bytes as U+FFFD.
    const std::vector<ModeCase> cases = {
        {{"lanxi"}, RunModeKind::window, ""},
        {{"lanxi", "--srccheck=手机", "--dllcheck"}, RunModeKind::dllcheck, ""},
        {{"lanxi", "--DLLCHECK"}, RunModeKind::window, ""},
        {{"lanxi", "--dllcheck=1"}, RunModeKind::window, ""},
        {{"lanxi", "-dllcheck"}, RunModeKind::window, ""},
        {{"lanxi", "--srccheck"}, RunModeKind::srccheck, "抖音"},
        {{"lanxi", "--srccheck="}, RunModeKind::srccheck, "抖音"},
        {{"lanxi", "--srccheck= \t\u3000"}, RunModeKind::srccheck, "抖音"},
        {{"lanxi", "--srccheck=  手机 壳 "}, RunModeKind::srccheck, "手机 壳"},
        {{"lanxi", "--srccheck=a=b"}, RunModeKind::srccheck, "a=b"},
        {{"lanxi", "--srccheckXYZ=词"}, RunModeKind::srccheck, "词"},
        {{"lanxi", "--srccheckXYZ"}, RunModeKind::srccheck, "抖音"},
        {{"lanxi", "--srccheck=一", "--srccheck=二"}, RunModeKind::srccheck, "一"},
        {{"lanxi", "-srccheck=词"}, RunModeKind::window, ""},
        {{"lanxi", "srccheck=词"}, RunModeKind::window, ""},
        {{"lanxi", "--srcchec"}, RunModeKind::window, ""},
        {{"--srccheck=零"}, RunModeKind::srccheck, "零"},
        {{"lanxi", "--other", "x"}, RunModeKind::window, ""},
        {{"lanxi", "--srccheck=\xff\xfe"}, RunModeKind::srccheck, "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        RunMode m = choose_run_mode(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(m.kind, c.kind) << joined;
        EXPECT_EQ(m.keyword, c.keyword) << joined;
    }
}

}  // namespace
}  // namespace lanxi
