// Both configuration files are saved in one step: a save that dies or fails
// half-way leaves the previous file whole, and nothing beside it.
#include "idle/idle_config.hpp"
#include "idle_test_support.hpp"
#include "mining/mine_config.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace lanxi {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_bytes;

// A save that writes many more bytes than the file-size limit below.
MineConfig large_config() {
    MineConfig c;
    for (int i = 0; i < 200; ++i) c.keywords.push_back("关键词" + std::to_string(i));
    return c;
}

struct SavedFile {
    const char* name;
    std::function<fs::path()> path;
    std::function<void()> save_old;    // a small, complete file
    std::function<void()> save_large;  // a file far above the limit
};

const std::vector<SavedFile>& saved_files() {
    static const std::vector<SavedFile> files = {
        {"采集配置.json", [] { return mine_config_path(); },
         [] { write_mine_config(testing::quick_config({"old"}, {"baidu_pc"})); },
         [] { write_mine_config(large_config()); }},
        {"挂机模式.json", [] { return idle_config_path(); },
         [] { ASSERT_TRUE(write_idle_config(IdleCfg{true, "/old"}).ok()); },
         [] { (void)write_idle_config(IdleCfg{false, std::string(4096, 'd')}); }},
    };
    return files;
}

// Writes past this many bytes fail (or raise SIGXFSZ) in the child only.
void limit_file_size_in_this_process() {
    prctl(PR_SET_DUMPABLE, 0);  // no core file from SIGXFSZ
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limit);
}

// The child must share this test's folders, so it is a plain fork.
class ConfigSaveDeathTest : public testing::TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ConfigSaveDeathTest, KilledMidWriteLeavesTheOldFileAndNothingElse) {
    for (const SavedFile& f : saved_files()) {
        SCOPED_TRACE(f.name);
        f.save_old();
        const std::string old_bytes = read_bytes(f.path());
        ASSERT_FALSE(old_bytes.empty());

        // The write that crosses the limit raises SIGXFSZ, whose default ends the process.
        EXPECT_EXIT(
            {
                limit_file_size_in_this_process();
                f.save_large();
                std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGXFSZ), "");
        EXPECT_EQ(read_bytes(f.path()), old_bytes);
        for (const auto& name : names_in(data_dir()))
            EXPECT_TRUE(name == "挂机模式.json" || name == "采集配置.json") << name << " was left behind";

        f.save_large();
        EXPECT_GT(read_bytes(f.path()).size(), 1000u);
    }
    EXPECT_EQ(names_in(data_dir()), (std::vector<std::string>{"挂机模式.json", "采集配置.json"}));
    EXPECT_EQ(load_mine_config_file().value(), large_config());
    EXPECT_EQ(load_idle_config(), (IdleCfg{false, std::string(4096, 'd')}));
}

TEST_F(ConfigSaveDeathTest, WriteFailingHalfWayLeavesTheOldFileAndNoTemporary) {
    for (const SavedFile& f : saved_files()) {
        SCOPED_TRACE(f.name);
        f.save_old();
        const std::string old_bytes = read_bytes(f.path());

        // With SIGXFSZ ignored the write fails with EFBIG after the first bytes.
        EXPECT_EXIT(
            {
                limit_file_size_in_this_process();
                std::signal(SIGXFSZ, SIG_IGN);
                f.save_large();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(read_bytes(f.path()), old_bytes);
    }
    EXPECT_EQ(names_in(data_dir()), (std::vector<std::string>{"挂机模式.json", "采集配置.json"}));
}

TEST_F(ConfigSaveDeathTest, FailedSaveOfTheWatchSettingGivesTheSystemText) {
    EXPECT_EXIT(
        {
            limit_file_size_in_this_process();
            std::signal(SIGXFSZ, SIG_IGN);
            const auto err = write_idle_config(IdleCfg{false, std::string(4096, 'd')});
            std::_Exit(!err.ok() && err.error() == "File too large" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(idle_config_path()));
    EXPECT_TRUE(names_in(data_dir()).empty());
}

}  // namespace
}  // namespace lanxi
