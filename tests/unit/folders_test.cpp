/*
 * Tests the folder helpers of platform/folders.hpp: the text of a local time, the user data and
 * local app data folders chosen from APPDATA, LOCALAPPDATA, the XDG variables and HOME, the folder
 * of the running program, a leading tilde, and the display text of a path. Tests that change the
 * environment hold an EnvGuard over the variables they touch, and those that change the current
 * folder move into a TempFolder and move back at the end, so relative results can be checked on
 * disk.
 */
#include "platform/folders.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

namespace lanxi {
namespace {
namespace fs = std::filesystem;

using testing::EnvGuard;
using testing::TempFolder;

TEST(NowText, PadsEveryFieldButTheYear) {
    struct Case {
        LocalTime t;
        const char* text;
    };
    // Month, day and time fields are padded to two digits; every expected text is 19 characters,
    // the length now_text is checked against.
    const Case cases[] = {
        {{2024, 3, 5, 7, 8, 9}, "2024-03-05 07:08:09"},
        {{2024, 12, 31, 0, 0, 0}, "2024-12-31 00:00:00"},
        {{999, 1, 1, 23, 59, 59}, "0999-01-01 23:59:59"},
        {{9999, 10, 10, 10, 10, 10}, "9999-10-10 10:10:10"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time_text(c.t), c.text);
    // Only the length of the current time is checked, since its value changes from run to run.
    EXPECT_EQ(now_text().size(), 19u);
}

TEST(UserDataDir, FollowsAppDataExactlyWhenSet) {
    EnvGuard env({"APPDATA", "XDG_CONFIG_HOME", "HOME"});
    TempFolder tmp;
    fs::path old_cwd = fs::current_path();
    // Moves into the temp folder, so the relative "." results below land inside it.
    fs::current_path(tmp.path());

    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", (tmp.path() / "xdg").c_str(), 1);
    // With APPDATA unset, an absolute XDG_CONFIG_HOME is the base of the data folder.
    EXPECT_EQ(user_data_dir(), tmp.path() / "xdg" / "MorvaLanxi");

    // Empty APPDATA counts as the current folder, as when nothing is set.
    setenv("APPDATA", "", 1);
    EXPECT_EQ(user_data_dir(), fs::path(".") / "MorvaLanxi");
    // The relative result is created in the current folder, which is tmp.
    EXPECT_TRUE(fs::is_directory(tmp.path() / "MorvaLanxi"));

    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // With none of the three variables set, the same relative fallback comes back.
    EXPECT_EQ(user_data_dir(), fs::path(".") / "MorvaLanxi");

    // A chain of folders that does not exist yet is created whole.
    fs::path deep = tmp.path() / "a" / "b" / "c";
    setenv("APPDATA", deep.c_str(), 1);
    // Both config files sit directly in the data folder, and after these calls that folder exists
    // under the deep chain.
    EXPECT_EQ(mine_config_path(), deep / "MorvaLanxi" / "采集配置.json");
    EXPECT_EQ(idle_config_path(), deep / "MorvaLanxi" / "挂机模式.json");
    EXPECT_TRUE(fs::is_directory(deep / "MorvaLanxi"));

    // Restores the current folder for the tests that follow.
    fs::current_path(old_cwd);
}

TEST(UserDataDir, UnwritableParentStillGivesThePath) {
    // Root ignores permission bits, so the parent would be writable and the test would show
    // nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
    EnvGuard env({"APPDATA"});
    TempFolder tmp;
    // Read and search only: the data folder cannot be created here, yet its path is still returned
    // and nothing appears on disk.
    fs::permissions(tmp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    setenv("APPDATA", tmp.path().c_str(), 1);
    EXPECT_EQ(user_data_dir(), tmp.path() / "MorvaLanxi");
    EXPECT_FALSE(fs::exists(tmp.path() / "MorvaLanxi"));
}

TEST(LocalAppData, SetEvenEmptyWins) {
    EnvGuard env({"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"});
    // Set but empty, LOCALAPPDATA still wins and gives an empty path, unlike the XDG variables,
    // which would count as unset.
    setenv("LOCALAPPDATA", "", 1);
    EXPECT_EQ(local_app_data_dir(), fs::path(""));
    unsetenv("LOCALAPPDATA");
    setenv("XDG_DATA_HOME", "/x/share", 1);
    // Without LOCALAPPDATA the order is XDG_DATA_HOME, then HOME plus .local/share, then no value
    // at all.
    EXPECT_EQ(local_app_data_dir(), fs::path("/x/share"));
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(local_app_data_dir(), fs::path("/home/u/.local/share"));
    unsetenv("HOME");
    EXPECT_FALSE(local_app_data_dir().has_value());
}

// Empty and relative values are invalid by the XDG rules: they count as unset.
TEST(XdgBaseDir, OnlyAnAbsoluteValueCounts) {
    EnvGuard env({"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"});
    struct Base {
        XdgBase which;
        const char* variable;
        const char* under_home;
    };
    const Base bases[] = {{XdgBase::config, "XDG_CONFIG_HOME", ".config"},
                          {XdgBase::data, "XDG_DATA_HOME", ".local/share"},
                          {XdgBase::cache, "XDG_CACHE_HOME", ".cache"}};
    struct Case {
        const char* value;  // nullptr: unset
        bool counts;
    };
    // Only "/abs/x" is absolute; "~/x" counts as relative, because no tilde is expanded in these
    // variables.
    const Case cases[] = {{nullptr, false}, {"", false},          {"relxc", false},
                          {"./x", false},   {"~/x", false},       {"/abs/x", true}};
    for (const auto& b : bases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(b.variable) + "=" + (c.value ? c.value : "(unset)"));
            if (c.value) setenv(b.variable, c.value, 1);
            else unsetenv(b.variable);
            const std::optional<fs::path> own = c.counts ? std::optional<fs::path>(c.value) : std::nullopt;

            setenv("HOME", "/home/u", 1);
            // With HOME set, an invalid value falls back to HOME plus the base's own subfolder,
            // and the second argument is not used.
            EXPECT_EQ(xdg_base_dir(b.which), own.value_or(fs::path("/home/u") / b.under_home));
            EXPECT_EQ(xdg_base_dir(b.which, "/pw"), own.value_or(fs::path("/home/u") / b.under_home));
            // HOME unset or empty: the bare call gives the valid value or nothing, while the call
            // with "/pw" falls back to that folder.
            for (const char* no_home : {static_cast<const char*>(nullptr), ""}) {
                if (no_home) setenv("HOME", no_home, 1);
                else unsetenv("HOME");
                EXPECT_EQ(xdg_base_dir(b.which), own);
                EXPECT_EQ(xdg_base_dir(b.which, "/pw"), own.value_or(fs::path("/pw") / b.under_home));
            }
            unsetenv(b.variable);
        }
    }
}

TEST(XdgBaseDir, RelativeValuesLeaveTheCurrentFolderAlone) {
    EnvGuard env({"APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"});
    TempFolder tmp;
    fs::path old_cwd = fs::current_path();
    fs::current_path(tmp.path());
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
    setenv("HOME", (tmp.path() / "home").c_str(), 1);
    // Relative XDG values, which must be ignored rather than created under the current folder.
    setenv("XDG_CONFIG_HOME", "relxc", 1);
    setenv("XDG_DATA_HOME", "relxd", 1);

    // The config base falls back to HOME plus .config, and the data folder is created there.
    EXPECT_EQ(user_data_dir(), tmp.path() / "home" / ".config" / "MorvaLanxi");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "home" / ".config" / "MorvaLanxi"));
    EXPECT_EQ(local_app_data_dir(), tmp.path() / "home" / ".local" / "share");
    EXPECT_FALSE(fs::exists(tmp.path() / "relxc"));

    // Nothing usable at all: the current folder, as the program always did.
    unsetenv("HOME");
    // With HOME gone as well, the data folder falls back to the current folder and no local app
    // data folder is given.
    EXPECT_EQ(user_data_dir(), fs::path(".") / "MorvaLanxi");
    EXPECT_FALSE(local_app_data_dir().has_value());
    fs::current_path(old_cwd);
}

TEST(ExeDir, IsTheFolderOfTheRunningProgram) {
    fs::path dir = exe_dir();
    // lanxi_tests is the test program's name, so exe_dir must be the folder it runs from.
    EXPECT_TRUE(fs::exists(dir / "lanxi_tests"));
    std::string save = default_save_dir();
    // The default save folder is data beside the program, and the call leaves that folder in
    // place.
    EXPECT_EQ(save, (dir / "data").string());
    EXPECT_TRUE(fs::is_directory(dir / "data"));
}

TEST(UserFolderPath, ALeadingTildeIsTheHomeFolder) {
    EnvGuard env({"HOME"});
    struct Case {
        const char* home;  // nullptr: HOME unset
        const char* typed;
        const char* used;
    };
    // Extra slashes after the tilde fold into one and a trailing slash stays; a trailing slash on
    // HOME is not doubled, and an empty or unset HOME leaves the tilde as typed.
    const Case cases[] = {
        {"/home/u", "~", "/home/u"},
        {"/home/u", "~/", "/home/u"},
        {"/home/u", "~/kw", "/home/u/kw"},
        {"/home/u", "~//kw/sub/", "/home/u/kw/sub/"},
        {"/home/u/", "~/kw", "/home/u/kw"},
        {"/home/u", "~kw", "~kw"},          // another user's home is not looked up
        {"/home/u", "kw/~/x", "kw/~/x"},
        {"/home/u", "/data/~", "/data/~"},
        {"/home/u", "", ""},
        {"", "~/kw", "~/kw"},
        {nullptr, "~/kw", "~/kw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " + c.typed);
        if (c.home) setenv("HOME", c.home, 1);
        else unsetenv("HOME");
        EXPECT_EQ(user_folder_path(c.typed).native(), c.used);
    }
}

TEST(PathToDisplay, InvalidBytesBecomeReplacement) {
    // 0xff is no UTF-8 and becomes U+FFFD; the split literal keeps the b from being read as part
    // of the hex escape.
    EXPECT_EQ(path_to_display(fs::path("/tmp/a\xff" "b")), "/tmp/a\uFFFDb");
    EXPECT_EQ(path_to_display(fs::path("/tmp/中文")), "/tmp/中文");
}

}  // namespace
}  // namespace lanxi
