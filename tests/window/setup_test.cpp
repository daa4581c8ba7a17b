#include "idle/idle_state.hpp"
#include "mining/app_handle.hpp"
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace lanxi {
namespace {

class CountingApp : public AppHandle {
public:
    int spawned = 0;
    void emit(std::string_view, std::string) override {}
    void spawn(std::function<void()>) override { ++spawned; }  // the task itself is not run
    std::vector<SourceResult> fetch_group(std::span<const std::string>, const std::string&) override { return {}; }
};

TEST(SetupStep, RunsOncePerProcessAndReadsTheWatchFolderSetting) {
    fs::path appdata = fs::temp_directory_path() / ("lanxi-setup-" + std::to_string(std::random_device{}()));
    fs::create_directories(appdata / "MorvaLanxi");
    // The folder it names need not exist.
    std::ofstream(appdata / "MorvaLanxi" / "挂机模式.json") << R"({"enabled": true, "dir": "/no/such/folder"})";
    setenv("APPDATA", appdata.c_str(), 1);

    CountingApp app;
    on_setup(app);
    EXPECT_EQ(lock_idle_state()->message, IDLE_ON_MESSAGE);
    EXPECT_EQ(app.spawned, 1);

    lock_idle_state()->message = "changed";
    std::ofstream(appdata / "MorvaLanxi" / "挂机模式.json") << R"({"enabled": false, "dir": ""})";
    on_setup(app);
    EXPECT_EQ(lock_idle_state()->message, "changed");
    EXPECT_EQ(app.spawned, 1);
    fs::remove_all(appdata);
}

}  // namespace
}  // namespace lanxi
