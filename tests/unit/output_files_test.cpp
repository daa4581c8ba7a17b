// The run's output file and the exports: what sits at their names, two runs
// of one second, and writes that fail part way.
#include "mining/mining_run.hpp"
#include "mining/mining_task.hpp"
#include "mining/results.hpp"
#include "failing_calls.hpp"
#include "fifo_watchdog.hpp"
#include "mining_fake_app.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <list>
#include <optional>
#include <set>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::FakeApp;
using testing::FifoWatchdog;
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
const std::string TXT_EXPORT_1 = "长尾词导出_20240305070809_1.txt";
const std::string CSV_EXPORT_1 = "长尾词导出_20240305070809_1.csv";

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

// Another program at the run's file: one that empties it (log rotation,
// ": > file"), one that adds a line of its own.
void empty_file(const fs::path& file) { fs::resize_file(file, 0); }
void add_other_line(const fs::path& file) { std::ofstream(file, std::ios::app) << "other\n"; }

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
        std::string seen;  // describe() of the planted entry
    };
    const std::vector<Planted> table = {
        {"link to a victim", [&](const fs::path& p) { fs::create_symlink(victim, p); }, "link to victim"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "fifo"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "folder"},
        {"file of the same name", [](const fs::path& p) { std::ofstream(p) << "older\n"; }, "file: older\n"},
    };
    struct Writer {
        const char* what;
        std::string name;
        std::string next_name;  // where it writes instead
    };
    const std::vector<Writer> writers = {
        {"run", RUN_FILE, RUN_FILE_1}, {"txt export", TXT_EXPORT, TXT_EXPORT_1}, {"csv export", CSV_EXPORT, CSV_EXPORT_1}};

    FifoWatchdog watchdog(root_.path(), FakeApp::WAIT_LIMIT);
    int n = 0;
    for (const auto& planted : table) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(planted.what) + " at the name of the " + writer.what);
            const fs::path folder = root_.path() / std::to_string(++n);
            fs::create_directory(folder);
            const fs::path at = folder / writer.name;
            planted.plant(at);

            // Each takes the next free name and keeps it in every report.
            const fs::path written = folder / writer.next_name;
            if (writer.name == RUN_FILE) {
                const Json done = run_into(folder, "k", {"w1", "w2"});
                EXPECT_EQ(done.at("save_path"), written.string());
                EXPECT_EQ(mining_status_snapshot().save_path, written.string());
                EXPECT_FALSE(done.contains("write_error"));
                EXPECT_EQ(describe(written), "file: w1\nw2\n");
            } else {
                const bool csv = writer.name == CSV_EXPORT;
                clear_mine_state();
                fill_store({"w1", "=w2"});
                const auto out = export_results(folder.string(), csv, CLOCK);
                ASSERT_TRUE(out.ok()) << out.error();
                EXPECT_EQ(*out, written.string());
                EXPECT_EQ(describe(written), csv ? "file: \xEF\xBB\xBF关键词,来源词\nw1,\n'=w2,\n" : "file: w1\n=w2\n");
            }
            EXPECT_EQ(describe(at), planted.seen);
            EXPECT_EQ(names_in(folder), (std::vector<std::string>{writer.name, writer.next_name}));  // no temporary left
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

TEST_F(OutputFiles, AFailedWriteLosesItsLineOnly) {
    FakeApp app;
    app.clock = CLOCK;
    app.hold_tasks = true;
    // Under the limit of 12 bytes: "aaaa\n" fits, "bbbbbbbb\n" goes in part
    // way and is cut, "cc\n" and "dd\n" fit after the cut, "eeeeeeee\n" goes
    // in part way again.
    app.reply = [](const std::string&, const std::string& k) {
        if (k == "k") return words({"aaaa", "bbbbbbbb", "cc"});
        if (k == "aaaa") return words({"dd", "eeeeeeee"});
        return SourceResult{};
    };
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.write_file = true;
    c.save_dir = root_.path().string();
    ASSERT_TRUE(start_mining_run(app, c).ok());
    {
        FileSizeLimit limit(12);
        app.run_held();
        ASSERT_TRUE(app.wait_for_done());
    }
    const fs::path path = root_.path() / RUN_FILE;
    EXPECT_EQ(read_file(path), "aaaa\ncc\ndd\n");
    const Json done = Json::parse(app.events_named("mine://done").at(0).payload);
    EXPECT_EQ(done.at("save_path"), path.string());
    // Not saved in full, with the first failure's reason.
    EXPECT_EQ(done.at("write_error"), "写入失败：" + system_error_text(EFBIG));
    // Told once, as it happens: by the batch of the first failing group only.
    const auto batches = app.events_named("mine://batch");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(Json::parse(batches[0].payload).value("write_error", ""), done.at("write_error"));
    EXPECT_FALSE(Json::parse(batches[1].payload).contains("write_error"));
    // The run itself went on: every word is a result, and can be exported.
    EXPECT_EQ(done.at("count"), 5);
    EXPECT_EQ(lock_mine_state()->results.words(),
              (std::vector<std::string>{"aaaa", "bbbbbbbb", "cc", "dd", "eeeeeeee"}));
    EXPECT_FALSE(lock_run_output_file()->file.is_open());

    // The next run's file has no failure of its own.
    const Json next = run_into(root_.path(), "z", {"z1"});
    EXPECT_FALSE(next.contains("write_error"));
    EXPECT_EQ(read_file(root_.path() / RUN_FILE_1), "z1\n");
}

// A line file written "a1", "a2", then a line that fails while another
// program may act, then "c3": the failed line's bytes go, nothing else does.
TEST(LineFileWrites, AFailedLineIsCutBackToExactlyWhatItPutIn) {
    using testing::WriteFault;
    const std::string LONG = "bbbbbbbbbb\n";
    struct Case {
        const char* what;
        std::size_t room;  // the failed line's bytes that go in
        std::function<void(const fs::path& file)> meanwhile;
        std::string bytes;  // the file at the end
    };
    const std::vector<Case> table = {
        {"the disk fills part way through the line", 4, nullptr, "a1\na2\nc3\n"},
        {"the disk is full at the line's first byte", 0, nullptr, "a1\na2\nc3\n"},
        {"another program empties the file, then nothing goes in", 0, empty_file, "c3\n"},
        {"another program adds a line, then the line goes in part way", 4, add_other_line, "a1\na2\nother\nc3\n"},
    };
    TempFolder root;
    int n = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root.path() / std::to_string(++n);
        fs::create_directory(folder);
        const fs::path file = folder / "lines.txt";
        LineFile lines(create_new_file(file, O_APPEND));
        ASSERT_TRUE(lines.is_open());
        EXPECT_TRUE(lines.append("a1\n"));
        EXPECT_TRUE(lines.append("a2\n"));
        {
            WriteFault full(folder, c.room, ENOSPC, [&] {
                if (c.meanwhile) c.meanwhile(file);
            });
            EXPECT_FALSE(lines.append(LONG));
        }
        EXPECT_TRUE(lines.append("c3\n"));
        lines.close();
        EXPECT_EQ(read_file(file), c.bytes);
        EXPECT_EQ(lines.failure(), system_error_text(ENOSPC));
    }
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

// What may happen to the run's file while the run writes it, and how the run
// tells of it. The run mines "k" (lines a1, a2), then "a1": while its source is
// asked, `meanwhile` plays another program or the system; then "bbbbbbbbbb".
TEST_F(OutputFiles, TheRunsFileAgainstWhatHappensToIt) {
    using testing::CallFault;
    using testing::FileCall;
    const std::string LONG = "bbbbbbbbbb";
    std::optional<FileSizeLimit> limit;
    std::optional<CallFault> fault;
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> meanwhile;
        std::string bytes;       // the file at the end
        std::string write_error; // the system's text the end tells; empty: none
    };
    const std::vector<Case> table = {
        {"untouched", nullptr, "a1\na2\n" + LONG + "\n", ""},
        {"another program empties it", empty_file, LONG + "\n", ""},
        {"another program adds a line", add_other_line, "a1\na2\nother\n" + LONG + "\n", ""},
        {"emptied, then a line goes in part way",
         [&](const fs::path& f) {
             empty_file(f);
             limit.emplace(8);
         },
         "", system_error_text(EFBIG)},
        {"a line added, then a line goes in part way",
         [&](const fs::path& f) {
             add_other_line(f);
             limit.emplace(16);
         },
         "a1\na2\nother\n", system_error_text(EFBIG)},
        {"the sync at the end fails",
         [&](const fs::path& f) { fault.emplace(FileCall::fsync, f.parent_path(), EIO); },
         "a1\na2\n" + LONG + "\n", system_error_text(EIO)},
        {"the close at the end fails",
         [&](const fs::path& f) { fault.emplace(FileCall::close, f.parent_path(), EDQUOT); },
         "a1\na2\n" + LONG + "\n", system_error_text(EDQUOT)},
    };
    int n = 0;
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root_.path() / std::to_string(++n);
        FakeApp app;
        app.clock = CLOCK;
        app.reply = [&](const std::string&, const std::string& k) {
            if (k == "k") return words({"a1", "a2"});
            if (k != "a1") return SourceResult{};
            if (c.meanwhile) c.meanwhile(mining_status_snapshot().save_path);
            return words({LONG});
        };
        MineConfig config = quick_config({"k"}, {"baidu_pc"});
        config.write_file = true;
        config.save_dir = folder.string();
        ASSERT_TRUE(start_mining_run(app, config).ok());
        ASSERT_TRUE(app.wait_for_done());
        limit.reset();
        fault.reset();

        const fs::path file = folder / RUN_FILE;
        EXPECT_EQ(read_file(file), c.bytes);
        const Json done = Json::parse(app.events_named("mine://done").at(0).payload);
        EXPECT_EQ(done.value("write_error", ""), c.write_error.empty() ? "" : "写入失败：" + c.write_error);
        EXPECT_EQ(done.at("save_path"), file.string());
        EXPECT_FALSE(done.contains("save_error"));
        // The run went on to its end whatever happened to its file.
        EXPECT_EQ(done.at("count"), 3);
        EXPECT_EQ(done.at("reason"), REASON_QUEUE_EMPTY);
    }
}

TEST_F(OutputFiles, ARunWhoseFileCannotBeCreatedGoesOnAndSaysWhy) {
    // Under a regular file: no folder can be made there, by root either.
    const fs::path blocker = root_.path() / "a file";
    std::ofstream(blocker) << "x";
    FakeApp app;
    app.clock = CLOCK;
    app.reply = [](const std::string&, const std::string& k) { return k == "k" ? words({"w1", "w2"}) : SourceResult{}; };
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.write_file = true;
    c.save_dir = (blocker / "out").string();
    ASSERT_TRUE(start_mining_run(app, c).ok());
    const std::string why = "无法创建输出文件（" + system_error_text(ENOTDIR) + "）";
    // Told from the start: mine_status has it while the run goes on.
    const Json status = mine_status_reply(mining_status_snapshot());
    EXPECT_EQ(status.value("save_error", ""), why);
    EXPECT_EQ(status.at("save_path"), "");
    ASSERT_TRUE(app.wait_for_done());

    const Json done = Json::parse(app.events_named("mine://done").at(0).payload);
    EXPECT_EQ(done.value("save_error", ""), why);
    EXPECT_EQ(done.at("save_path"), "");
    EXPECT_FALSE(done.contains("write_error"));
    EXPECT_EQ(done.at("count"), 2);
    // Every tick carries it too; the results can still be exported.
    for (const auto& tick : app.events_named("mine://tick")) EXPECT_EQ(Json::parse(tick.payload).value("save_error", ""), why);
    const auto out = export_results(root_.path().string(), false, CLOCK);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(read_file(*out), "w1\nw2\n");

    // The next run that has its file says nothing of the last one's failure.
    const Json next = run_into(root_.path(), "z", {"z1"});
    EXPECT_FALSE(next.contains("save_error"));
    EXPECT_FALSE(mine_status_reply(mining_status_snapshot()).contains("save_error"));
}

// Exports never replace a file and never remove a name they did not create.
TEST_F(OutputFiles, ExportsOfOneSecondEachWriteAFileOfTheirOwn) {
    const fs::path folder = root_.path();
    // A user's files that look like temporaries, leading zeros and all.
    const std::vector<std::string> look_alikes = {TXT_EXPORT + ".tmp-123", TXT_EXPORT + ".tmp-099999999",
                                                  TXT_EXPORT + ".tmp-999999999", CSV_EXPORT + ".tmp-1"};
    for (const auto& name : look_alikes) std::ofstream(folder / name) << "mine";

    fill_store({"a"});
    const auto first = export_results(folder.string(), false, CLOCK);
    clear_mine_state();
    fill_store({"b"});
    const auto second = export_results(folder.string(), false, CLOCK);
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    EXPECT_EQ(*first, (folder / TXT_EXPORT).string());
    EXPECT_EQ(*second, (folder / TXT_EXPORT_1).string());
    EXPECT_EQ(read_file(*first), "a\n");
    EXPECT_EQ(read_file(*second), "b\n");

    // Exports at the same moment, as from two copies of the program: as many
    // files, each whole.
    constexpr int AT_ONCE = 6;
    std::vector<Result<std::string>> outs(AT_ONCE, Failure{""});
    std::vector<std::thread> exporters;
    for (int i = 0; i < AT_ONCE; ++i) exporters.emplace_back([&, i] { outs[i] = export_results(folder.string(), true, CLOCK); });
    for (auto& t : exporters) t.join();
    std::set<std::string> paths;
    for (const auto& out : outs) {
        ASSERT_TRUE(out.ok()) << out.error();
        EXPECT_EQ(read_file(*out), "\xEF\xBB\xBF关键词,来源词\nb,\n");
        paths.insert(*out);
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(AT_ONCE));

    for (const auto& name : look_alikes) EXPECT_EQ(read_file(folder / name), "mine") << name;
    EXPECT_EQ(names_in(folder).size(), look_alikes.size() + 2 + AT_ONCE) << "a temporary was left";
}

TEST_F(OutputFiles, AnExportToAFolderUnderTheHomeFolderSaysWhereItWent) {
    const auto home = testing::EnvGuard::set("HOME", root_.path().string());
    fill_store({"a"});
    const auto out = export_results("~/kw", false, CLOCK);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, (root_.path() / "kw" / TXT_EXPORT).string());
    EXPECT_EQ(read_file(*out), "a\n");
}

TEST_F(OutputFiles, WithoutUnnamedFilesExportsAndSavesLeaveNothingElse) {
    // A file system without O_TMPFILE: the file is written under a random
    // name first, and that name goes again.
    const fs::path folder = root_.path();
    testing::CallFault no_unnamed(testing::FileCall::open_unnamed, folder, EOPNOTSUPP);
    fill_store({"w1"});
    const auto first = export_results(folder.string(), false, CLOCK);
    const auto second = export_results(folder.string(), false, CLOCK);
    ASSERT_TRUE(first.ok() && second.ok()) << first.error() << second.error();
    EXPECT_EQ(*second, (folder / TXT_EXPORT_1).string());
    EXPECT_EQ(read_file(*second), "w1\n");
    ASSERT_TRUE(write_file_atomically(folder / "c.json", "old").ok());
    ASSERT_TRUE(write_file_atomically(folder / "c.json", "new").ok());
    EXPECT_EQ(read_file(folder / "c.json"), "new");
    {
        FileSizeLimit limit(1);
        EXPECT_EQ(export_results(folder.string(), false, CLOCK).error(), "写入失败：" + system_error_text(EFBIG));
        EXPECT_EQ(write_file_atomically(folder / "c.json", "longer").error(), system_error_text(EFBIG));
    }
    EXPECT_EQ(read_file(folder / "c.json"), "new");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"c.json", TXT_EXPORT, TXT_EXPORT_1}));
}

// Files get their names without /proc, and without a temporary left over
// however they get it.
TEST_F(OutputFiles, NamesAreGivenWithoutProcAndLeaveNothingElse) {
    using testing::CallFault;
    using testing::FileCall;
    struct Case {
        const char* what;
        std::vector<std::pair<FileCall, int>> faults;
    };
    const std::vector<Case> table = {
        {"no /proc: the unnamed file cannot be linked through it", {{FileCall::link_through_proc, ENOENT}}},
        {"no unnamed files, and removing a name fails",
         {{FileCall::open_unnamed, EOPNOTSUPP}, {FileCall::unlink, EIO}}},
        {"no unnamed files, and no rename that never replaces",
         {{FileCall::open_unnamed, EOPNOTSUPP}, {FileCall::rename, EINVAL}}},
    };
    fill_store({"w1"});
    int n = 0;
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root_.path() / std::to_string(++n);
        fs::create_directory(folder);
        std::list<CallFault> faults;
        for (const auto& [call, err] : c.faults) faults.emplace_back(call, folder, err);

        const auto first = export_results(folder.string(), false, CLOCK);
        const auto second = export_results(folder.string(), false, CLOCK);
        EXPECT_EQ(first.value_or(first.error()), (folder / TXT_EXPORT).string());
        EXPECT_EQ(second.value_or(second.error()), (folder / TXT_EXPORT_1).string());
        EXPECT_EQ(read_file(folder / TXT_EXPORT_1), "w1\n");
        EXPECT_EQ(write_file_atomically(folder / "c.json", "old").error(), "");
        EXPECT_EQ(write_file_atomically(folder / "c.json", "new").error(), "");
        EXPECT_EQ(read_file(folder / "c.json"), "new");
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"c.json", TXT_EXPORT, TXT_EXPORT_1}));
    }
}

// The child must share this test's folders, so it is a plain fork.
class ExportDeathTest : public OutputFiles {
protected:
    void SetUp() override {
        OutputFiles::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
    }
};

TEST_F(ExportDeathTest, KilledBetweenItsWriteAndItsNameAnExportLeavesNothing) {
    const fs::path folder = root_.path();
    fill_store({"w1", "w2"});
    std::ofstream(folder / "c.json") << "old";
    // The sync comes after the last write and before the file gets its name.
    EXPECT_EXIT(
        {
            testing::CallFault kill_at_sync(testing::FileCall::fsync, folder, 0);
            (void)export_results(folder.string(), true, CLOCK);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EXIT(
        {
            testing::CallFault kill_at_sync(testing::FileCall::fsync, folder, 0);
            (void)write_file_atomically(folder / "c.json", "new");
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"c.json"});
    EXPECT_EQ(read_file(folder / "c.json"), "old");
}

}  // namespace
}  // namespace lanxi
