/*
 * Checks that on_setup acts only once per process: with APPDATA pointed at a temp folder and idle
 * mode enabled in the settings file, the first call sets the idle message and spawns one task,
 * while a second call, made after the settings change, alters neither.
 */
#include "idle/idle_state.hpp"
#include "mining/app_handle.hpp"
#include "shell/setup.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace lanxi {
namespace {

// Records only how many tasks setup spawns; emitted events are dropped and fetches return nothing.
class CountingApp : public AppHandle {
public:
    int spawned = 0;
    void emit(std::string_view, std::string) override {}
    void spawn(std::function<void()>) override { ++spawned; }  // the task itself is not run
    std::vector<SourceResult> fetch_group(std::span<const std::string>, const std::string&) override { return {}; }
};

TEST(SetupStep, RunsOncePerProcessAndReadsTheWatchFolderSetting) {
    const testing::TempFolder temp;
    const fs::path& appdata = temp.path();
    const auto appdata_env = testing::EnvGuard::set("APPDATA", appdata);
    fs::create_directories(appdata / "MorvaLanxi");
    // The folder it names need not exist.
    std::ofstream(appdata / "MorvaLanxi" / "挂机模式.json") << R"({"enabled": true, "dir": "/no/such/folder"})";

    CountingApp app;
    on_setup(app);
    EXPECT_EQ(lock_idle_state()->message, IDLE_ON_MESSAGE);
    EXPECT_EQ(app.spawned, 1);

    // A marker message plus disabled settings: if the second call ran setup again, the message or
    // the spawn count would change.
    lock_idle_state()->message = "changed";
    std::ofstream(appdata / "MorvaLanxi" / "挂机模式.json") << R"({"enabled": false, "dir": ""})";
    on_setup(app);
    EXPECT_EQ(lock_idle_state()->message, "changed");
    EXPECT_EQ(app.spawned, 1);
}

}  // namespace
}  // namespace lanxi
