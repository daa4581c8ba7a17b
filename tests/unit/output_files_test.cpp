// The run's output file and the exports: what sits at their names, two runs
// of one second, and writes that fail part way.
#include "mining/mining_run.hpp"
#include "mining/results.hpp"
#include "mining_fake_app.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::FakeApp;
using testing::TempFolder;
using testing::read_file;
using testing::quick_config;
using testing::words;
namespace fs = std::filesystem;

const LocalTime CLOCK{2024, 3, 5, 7, 8, 9};
const std::string RUN_FILE = "长尾词_20240305_070809.txt";
const std::string RUN_FILE_1 = "长尾词_20240305_070809_1.txt";
const std::string TXT_EXPORT = "长尾词导出_20240305070809.txt";
const std::string CSV_EXPORT = "长尾词导出_20240305070809.csv";

// What is at `path`, without following a link or opening a FIFO.
std::string describe(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "nothing";
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(path).filename().native();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "folder";
    if (S_ISREG(st.st_mode)) return "file: " + read_file(path);
    return "other";
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
}

// A writer that opens a FIFO it should have left alone would wait for a
// reader forever. Should that ever happen, the watchdog becomes that reader
// after a bound no sound run comes near, so the test fails instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(fs::path root) : root_(std::move(root)), thread_([this] { watch(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    bool fired() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, FakeApp::WAIT_LIMIT, [this] { return done_; })) return;
        fired_ = true;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            if (e.is_fifo()) readers_.emplace_back(::open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }

    fs::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool fired_ = false;
    std::vector<UniqueFd> readers_;  // kept open, so a late writer meets no broken pipe
    std::thread thread_;
};

// Writes past `bytes` fail with EFBIG in the whole process while this lives;
// the signal that would end the process is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) throw std::runtime_error("getrlimit");
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &lower) != 0) throw std::runtime_error("setrlimit");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

class OutputFiles : public EngineTest {
protected:
    // A run of the seed `seed`, whose source suggests `found` for it and nothing later.
    Json run_into(const fs::path& folder, const std::string& seed, std::vector<std::string> found) {
        FakeApp app;
        app.clock = CLOCK;
        app.reply = [&](const std::string&, const std::string& k) { return k == seed ? words(found) : SourceResult{}; };
        MineConfig c = quick_config({seed}, {"baidu_pc"});
        c.write_file = true;
        c.save_dir = folder.string();
        EXPECT_TRUE(start_mining_run(app, c).ok());
        EXPECT_TRUE(app.wait_for_done());
        return Json::parse(app.events_named("mine://done").at(0).payload);
    }

    void fill_store(const std::vector<std::string>& list) {
        auto state = lock_mine_state();
        for (const auto& w : list) state->results.accept(w);
    }

    TempFolder root_;
};

TEST_F(OutputFiles, WhatIsAtTheNameIsNeitherFollowedNorWaitedOnNorEmptied) {
    const fs::path victim = root_.path() / "victim";
    std::ofstream(victim) << "victim's own bytes";

    struct Planted {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::string seen;      // describe() of the planted entry
        bool export_replaces;  // else the export fails and the entry stays
    };
    const std::vector<Planted> table = {
        {"link to a victim", [&](const fs::path& p) { fs::create_symlink(victim, p); }, "link to victim", true},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "fifo", true},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder", false},
        {"file of the same name", [](const fs::path& p) { std::ofstream(p) << "older\n"; }, "file: older\n", true},
    };
    struct Writer {
        const char* what;
        std::string name;
    };
    const std::vector<Writer> writers = {{"run", RUN_FILE}, {"txt export", TXT_EXPORT}, {"csv export", CSV_EXPORT}};

    FifoWatchdog watchdog(root_.path());
    int n = 0;
    for (const auto& planted : table) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(planted.what) + " at the name of the " + writer.what);
            const fs::path folder = root_.path() / std::to_string(++n);
            fs::create_directory(folder);
            const fs::path at = folder / writer.name;
            planted.plant(at);

            if (writer.name == RUN_FILE) {
                const Json done = run_into(folder, "k", {"w1", "w2"});
                // The run takes the next free name and keeps it in every report.
                EXPECT_EQ(done.at("save_path"), (folder / RUN_FILE_1).string());
                EXPECT_EQ(mining_status_snapshot().save_path, (folder / RUN_FILE_1).string());
                EXPECT_FALSE(done.contains("write_error"));
                EXPECT_EQ(describe(folder / RUN_FILE_1), "file: w1\nw2\n");
                EXPECT_EQ(describe(at), planted.seen);
                EXPECT_EQ(names_in(folder), (std::vector<std::string>{RUN_FILE, RUN_FILE_1}));
            } else {
                const bool csv = writer.name == CSV_EXPORT;
                clear_mine_state();
                fill_store({"w1", "=w2"});
                const auto out = export_results(folder.string(), csv, CLOCK);
                if (planted.export_replaces) {
                    ASSERT_TRUE(out.ok()) << out.error();
                    EXPECT_EQ(*out, at.string());
                    EXPECT_EQ(describe(at), csv ? "file: \xEF\xBB\xBF关键词,来源词\nw1,\n'=w2,\n" : "file: w1\n=w2\n");
                } else {
                    EXPECT_EQ(out.error(), "写入失败：" + system_error_text(EISDIR));
                    EXPECT_EQ(describe(at), planted.seen);
                }
                EXPECT_EQ(names_in(folder), std::vector<std::string>{writer.name});  // no temporary left
            }
            EXPECT_EQ(read_file(victim), "victim's own bytes");
        }
    }
    EXPECT_FALSE(watchdog.fired()) << "a writer waited on a FIFO";
}

TEST_F(OutputFiles, TwoRunsOfOneSecondWriteTwoFilesOfTheirOwn) {
    const fs::path folder = root_.path();
    const Json first = run_into(folder, "a", {"a1", "a2"});
    const Json second = run_into(folder, "b", {"b1"});
    EXPECT_EQ(first.at("save_path"), (folder / RUN_FILE).string());
    EXPECT_EQ(second.at("save_path"), (folder / RUN_FILE_1).string());
    EXPECT_EQ(read_file(folder / RUN_FILE), "a1\na2\n");
    EXPECT_EQ(read_file(folder / RUN_FILE_1), "b1\n");
}

TEST_F(OutputFiles, FailedWriteLeavesWholeLinesAndStopsTheFile) {
    FakeApp app;
    app.clock = CLOCK;
    app.hold_tasks = true;
    // "aaaa\n" fits under the limit, "bbbbbbbb\n" goes in part way; "cc\n"
    // and the later "dd\n" would fit again after the cut.
    app.reply = [](const std::string&, const std::string& k) {
        if (k == "k") return words({"aaaa", "bbbbbbbb", "cc"});
        if (k == "aaaa") return words({"dd"});
        return SourceResult{};
    };
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.write_file = true;
    c.save_dir = root_.path().string();
    ASSERT_TRUE(start_mining_run(app, c).ok());
    {
        FileSizeLimit limit(10);
        app.run_held();
        ASSERT_TRUE(app.wait_for_done());
    }
    const fs::path path = root_.path() / RUN_FILE;
    EXPECT_EQ(read_file(path), "aaaa\n");
    const Json done = Json::parse(app.events_named("mine://done").at(0).payload);
    EXPECT_EQ(done.at("save_path"), path.string());
    EXPECT_EQ(done.at("write_error"), "写入失败：" + system_error_text(EFBIG));
    // The batch of the failing group carries it as it happens, and only that one.
    const auto batches = app.events_named("mine://batch");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(Json::parse(batches[0].payload).value("write_error", ""), done.at("write_error"));
    EXPECT_FALSE(Json::parse(batches[1].payload).contains("write_error"));
    // The run itself went on: every word is a result, and can be exported.
    EXPECT_EQ(done.at("count"), 4);
    EXPECT_EQ(lock_mine_state()->results.words(), (std::vector<std::string>{"aaaa", "bbbbbbbb", "cc", "dd"}));
    EXPECT_FALSE(lock_run_output_file()->file.is_open());

    // The next run's file has no failure of its own.
    const Json next = run_into(root_.path(), "z", {"z1"});
    EXPECT_FALSE(next.contains("write_error"));
    EXPECT_EQ(read_file(root_.path() / RUN_FILE_1), "z1\n");
}

TEST_F(OutputFiles, FailedExportLeavesNoFile) {
    fill_store({"w1", "w2", "w3"});
    for (bool csv : {false, true}) {
        Result<std::string> out = Failure{""};
        {
            FileSizeLimit limit(4);
            out = export_results(root_.path().string(), csv, CLOCK);
        }
        EXPECT_EQ(out.error(), "写入失败：" + system_error_text(EFBIG));
        EXPECT_TRUE(names_in(root_.path()).empty());
    }
}

}  // namespace
}  // namespace lanxi
