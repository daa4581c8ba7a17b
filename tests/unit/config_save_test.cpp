// Both configuration files are saved in one step: a save that dies or fails
// half-way leaves the previous file whole, and nothing beside it. Reading them
// never waits and never reads without bound.
#include "idle/idle_config.hpp"
#include "fifo_watchdog.hpp"
#include "idle_test_support.hpp"
#include "mining/mine_config.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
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
using testing::write_bytes;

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

// Each settings file under whatever stands at its name: what its reader
// makes of it ("good" for the setting that `good` holds, "defaults" when it
// falls back to them).
class SettingsFiles : public testing::TempFolderTest {};

TEST_F(SettingsFiles, ThoseThatCannotBeReadGiveTheDefaultsAtOnce) {
    const IdleCfg idle_good{true, "/kw"};
    const MineConfig mine_good = testing::quick_config({"k"}, {"baidu_pc"});
    struct Settings {
        const char* name;
        fs::path path;
        std::uint64_t limit;
        std::uint64_t within;  // a size within the limit (the reader's own edge is tested with the reader)
        std::string good;      // a file of the good setting
        std::function<std::string()> loaded;
    };
    const std::vector<Settings> files = {
        {"挂机模式.json", idle_config_path(), IDLE_CONFIG_MAX_BYTES, IDLE_CONFIG_MAX_BYTES, idle_config_text(idle_good),
         [&] {
             const IdleCfg c = load_idle_config();
             return c == idle_good ? "good" : c == IdleCfg{} ? "defaults" : "other";
         }},
        {"采集配置.json", mine_config_path(), MINE_CONFIG_MAX_BYTES, 1u << 20, mine_config_file_text(mine_good),
         [&] {
             const auto c = load_mine_config_file();
             return !c ? "defaults" : *c == mine_good ? "good" : "other";
         }},
    };
    const auto padded = [](const Settings& f, std::uint64_t size) {
        return f.good + std::string(size - f.good.size(), ' ');  // white space after the value is fine
    };
    struct Planted {
        const char* what;
        std::function<void(const Settings&)> plant;
        const char* loaded;
    };
    const fs::path elsewhere = root() / "dotfiles";
    fs::create_directory(elsewhere);
    const std::vector<Planted> table = {
        {"a FIFO without a writer", [](const Settings& f) { ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0); },
         "defaults"},
        {"a link to /dev/zero", [](const Settings& f) { fs::create_symlink("/dev/zero", f.path); }, "defaults"},
        {"a file one byte over the limit", [&](const Settings& f) { write_bytes(f.path, padded(f, f.limit + 1)); },
         "defaults"},
        {"a file within the limit", [&](const Settings& f) { write_bytes(f.path, padded(f, f.within)); }, "good"},
        {"a link to a good file",
         [&](const Settings& f) {
             write_bytes(elsewhere / f.name, f.good);
             fs::create_symlink(elsewhere / f.name, f.path);
         },
         "good"},
    };
    testing::FifoWatchdog watchdog(data_dir());
    for (const Planted& p : table) {
        for (const Settings& f : files) {
            SCOPED_TRACE(std::string(p.what) + " at " + f.name);
            fs::remove(f.path);
            p.plant(f);
            EXPECT_EQ(f.loaded(), p.loaded);
        }
    }
    EXPECT_FALSE(watchdog.fired()) << "a read waited on a FIFO";
    // Left as they were.
    EXPECT_TRUE(fs::is_symlink(idle_config_path()));
    EXPECT_EQ(read_bytes(elsewhere / "挂机模式.json"), idle_config_text(idle_good));
}

TEST_F(SettingsFiles, EveryWatchSettingThatIsWrittenIsReadBack) {
    // The longest folder the system takes, every byte of it escaped.
    const IdleCfg longest{true, std::string(4095, '\x01')};
    ASSERT_TRUE(write_idle_config(longest).ok());
    EXPECT_EQ(load_idle_config(), longest);
    // A text the reader would refuse is not written: the file stays as it was.
    const auto err = write_idle_config(IdleCfg{false, std::string(IDLE_CONFIG_MAX_BYTES, 'd')});
    EXPECT_EQ(err.error(), system_error_text(EFBIG));
    EXPECT_EQ(load_idle_config(), longest);
}

}  // namespace
}  // namespace lanxi
