/*
 * Tests start_mining_run's checks and bookkeeping: the order in which it refuses a start, what it
 * records on success, and how it chooses and creates the output file. A refused start must change
 * nothing: not the status, the result store, the config file in data_folder(), nor the last-config
 * record. An accepted start keeps the config as received, opens the output file before the task
 * runs and marks the run active. The task then reports through the FakeApp. Tests that set
 * hold_tasks keep a run active between start and run_held, so a second start can meet it.
 */
#include "mining/mining_run.hpp"

#include "mining/mining_task.hpp"
#include "platform/files.hpp"
#include "mining_fake_app.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::FakeApp;
using testing::TempFolder;
using testing::words;
using testing::read_file;
using testing::quick_config;

class RunStart : public EngineTest {
protected:
    // A finished run with one result, so refusals can be seen to leave it alone.
    void finished_run_with_one_result() {
        FakeApp first;
        first.reply = [](const std::string&, const std::string& k) {
            return k == "seed" ? words({"kept"}) : SourceResult{};
        };
        // The earlier run's single result "kept" and its saved config are the baseline every
        // refusal must leave intact.
        ASSERT_TRUE(start_mining_run(first, quick_config({"seed"}, {"baidu_pc"})).ok());
        ASSERT_TRUE(first.wait_for_done());
    }
    FakeApp app;
};

TEST_F(RunStart, RefusalsInOrderLeaveEverythingAsItWas) {
    finished_run_with_one_result();
    const std::string file_before = read_file(data_folder() / "采集配置.json");
    const MineStatus status_before = mining_status_snapshot();

    // A run that needs its file and cannot create it is refused before anything changes.
    TempFolder root;
    std::ofstream(root.path() / "plain-file") << "x";
    auto needing_file_in = [](std::string save_dir, std::vector<std::string> seeds = {"k"}) {
        MineConfig c = quick_config(std::move(seeds), {"baidu_pc"});
        c.write_file = true;
        c.save_dir = std::move(save_dir);
        return c;
    };
    // The refusal text for a file the start could not create, built from the system's message for
    // that errno.
    auto no_file = [](int err) { return output_file_failure_text(system_error_text(err)); };

    struct Case {
        MineConfig config;
        std::string text;
        OutputFile output_file = OutputFile::optional;
    };
    // Cases in check order. Blank seeds, including an ideographic space and tab/newline, count as
    // no keywords, and that is reported before missing sources. A file-needing start with no seeds
    // is refused for keywords without creating "never". A folder under a plain file gives ENOTDIR,
    // and an embedded NUL byte gives EINVAL.
    const std::vector<Case> cases = {
        {quick_config({}, {"baidu_pc"}), NO_KEYWORDS_TEXT},
        {quick_config({" ", "\u3000", "\t\n"}, {"baidu_pc"}), NO_KEYWORDS_TEXT},
        {quick_config({}, {}), NO_KEYWORDS_TEXT},
        {quick_config({"a"}, {}), NO_SOURCES_TEXT},
        {needing_file_in((root.path() / "never").string(), {}), NO_KEYWORDS_TEXT, OutputFile::required},
        {needing_file_in((root.path() / "plain-file" / "sub").string()), no_file(ENOTDIR), OutputFile::required},
        {needing_file_in(root.path().string() + std::string(1, '\0') + "x"), no_file(EINVAL), OutputFile::required},
    };
    for (const auto& c : cases) {
        // With OutputFile::required, a folder that cannot be made is a refusal. Under the default
        // it only leaves the run without a file (see OutputFileRules).
        auto refusal = start_mining_run(app, c.config, c.output_file);
        ASSERT_FALSE(refusal.ok());
        EXPECT_EQ(refusal.error(), c.text);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path() / "never"));
    // No task was handed to the app and no event was sent, so a refusal never reaches the task.
    EXPECT_EQ(app.held_count(), 0u);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(mining_status_snapshot(), status_before);
    EXPECT_EQ(lock_mine_state()->results.words(), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(data_folder() / "采集配置.json"), file_before);
    EXPECT_EQ(lock_last_mine_config()->config->keywords, std::vector<std::string>{"seed"});
}

TEST_F(RunStart, ActiveRunRefusesAnotherStart) {
    TempFolder out;
    MineConfig active = quick_config({"a"}, {"baidu_pc"});
    active.write_file = true;
    active.save_dir = out.path().string();
    app.hold_tasks = true;
    // hold_tasks keeps this run active, with its file already open, until run_held.
    ASSERT_TRUE(start_mining_run(app, active).ok());
    const std::string path = mining_status_snapshot().save_path;

    FakeApp other;
    MineConfig second = quick_config({"b"}, {"sm_sug"});
    EXPECT_EQ(start_mining_run(other, second).error(), RUN_ACTIVE_TEXT);
    // The keyword check comes first, even while a run is active.
    EXPECT_EQ(start_mining_run(other, quick_config({}, {})).error(), NO_KEYWORDS_TEXT);
    // The refused starts overwrite neither the last config nor the active run's save path, and its
    // file stays open.
    EXPECT_EQ(*lock_last_mine_config()->config, active);
    EXPECT_EQ(mining_status_snapshot().save_path, path);
    EXPECT_TRUE(lock_run_output_file()->file.is_open());

    // Active, before the task exists: counters 0, running, not finished.
    const MineStatus s = mining_status_snapshot();
    EXPECT_TRUE(s.running);
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(s.count, 0u);
    // Lets the held run finish, so the next test starts with no active run.
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
}

TEST_F(RunStart, ConfigurationKeptExactlyAsReceived) {
    MineConfig c = quick_config({" 抖音 ", "抖音", "\u3000"}, {"baidu_pc"});
    c.max_count = 0;
    c.save_dir = "  ";
    c.write_file = true;
    app.reply = [](const std::string&, const std::string&) { return SourceResult{}; };
    ASSERT_TRUE(start_mining_run(app, c).ok());
    ASSERT_TRUE(app.wait_for_done());
    // The stored config and the config file keep the raw values. Only the run normalises them:
    // max_count 0 becomes 1, a blank folder means no file even with write_file set, and " 抖音 " and
    // "抖音" are expanded once.
    EXPECT_EQ(*lock_last_mine_config()->config, c);
    EXPECT_EQ(read_file(data_folder() / "采集配置.json"), mine_config_file_text(c));
    const MineStatus s = mining_status_snapshot();
    EXPECT_EQ(s.max_count, 1u);
    EXPECT_EQ(s.save_path, "");  // blank folder: no file
    EXPECT_EQ(s.done_keywords, 1u);  // 抖音 once
    ASSERT_EQ(app.calls().size(), 1u);
    EXPECT_EQ(app.calls()[0].keyword, "抖音");
}

TEST_F(RunStart, OutputFileRules) {
    TempFolder root;
    // HOME points at the temp root, so "~/kw" resolves inside it.
    const auto home = testing::EnvGuard::set("HOME", root.path().string());
    std::ofstream(root.path() / "plain-file") << "x";
    struct Case {
        const char* name;
        bool write_file;
        std::string save_dir;
        bool has_file;
        std::filesystem::path folder;  // where the file goes, or a folder that must not appear
    };
    // Leading ideographic space and trailing tab are trimmed, and the folder is created. A
    // trailing separator is allowed. "~" expands after trimming. write_file false makes nothing.
    // An uncreatable folder still lets the run start, only without a file, since the output file
    // is optional here.
    const std::vector<Case> cases = {
        {"folder trimmed and created", true, " \u3000" + (root.path() / "a" / "b").string() + "\t",
         true, root.path() / "a" / "b"},
        {"folder ending with a separator", true, (root.path() / "c").string() + "/", true, root.path() / "c"},
        {"folder in the home folder", true, " ~/kw", true, root.path() / "kw"},
        {"write_file false creates nothing", false, (root.path() / "d").string(), false, root.path() / "d"},
        {"uncreatable folder: no file", true, (root.path() / "plain-file" / "e").string(), false,
         root.path() / "plain-file" / "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp local;
        // "foo" is not in the source table, so no source is asked and each case ends after its one
        // keyword.
        MineConfig cfg = quick_config({"k"}, {"foo"});
        cfg.write_file = c.write_file;
        cfg.save_dir = c.save_dir;
        ASSERT_TRUE(start_mining_run(local, cfg).ok());
        ASSERT_TRUE(local.wait_for_done());
        const std::string path = mining_status_snapshot().save_path;
        if (c.has_file) {
            ASSERT_FALSE(path.empty());
            EXPECT_EQ(std::filesystem::path(path).parent_path(), c.folder);
            // File name: fixed prefix, 8-digit date and 6-digit time.
            EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                                         std::regex("长尾词_[0-9]{8}_[0-9]{6}\\.txt")));
        } else {
            EXPECT_EQ(path, "");
            EXPECT_FALSE(std::filesystem::exists(c.folder));
        }
        const auto done = Json::parse(local.events_named("mine://done").at(0).payload);
        // The done event reports the same save_path as the status, empty when there is no file.
        EXPECT_EQ(done.at("save_path"), path);
    }
}

TEST_F(RunStart, FileOfAStartRefusedForAnActiveRunIsRemovedAgain) {
    TempFolder out;
    MineConfig cfg = quick_config({"a"}, {"baidu_pc"});
    cfg.write_file = true;
    cfg.save_dir = out.path().string();
    // A fixed clock, so both starts build the same file name.
    app.clock = LocalTime{2024, 3, 5, 7, 8, 9};
    app.hold_tasks = true;
    ASSERT_TRUE(start_mining_run(app, cfg).ok());
    const std::string path = mining_status_snapshot().save_path;

    // Same second, same folder: this start creates "_1" before it meets the active run.
    FakeApp other;
    other.clock = app.clock;
    // Required output: the second start finds the first name taken, creates the "_1" file, then
    // meets the active run and removes it again. Only the first run's file remains.
    EXPECT_EQ(start_mining_run(other, cfg, OutputFile::required).error(), RUN_ACTIVE_TEXT);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"长尾词_20240305_070809.txt"});
    EXPECT_EQ(mining_status_snapshot().save_path, path);
    EXPECT_TRUE(lock_run_output_file()->file.is_open());
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
}

TEST_F(RunStart, StopBeforeStartDoesNotStopTheRun) {
    // A stop set before the start does not end the new run: it still asks its one source and ends
    // with the queue empty.
    stop_flag().store(true);
    ASSERT_TRUE(start_mining_run(app, quick_config({"k"}, {"baidu_pc"})).ok());
    ASSERT_TRUE(app.wait_for_done());
    EXPECT_EQ(mining_status_snapshot().message, REASON_QUEUE_EMPTY);
    EXPECT_EQ(app.calls().size(), 1u);
}

TEST_F(RunStart, StatusBeforeAnyStartAndReplyKeyOrder) {
    const MineStatus s = mining_status_snapshot();
    EXPECT_EQ(s, MineStatus{});
    // Same fields twice: the reply sorts keys alphabetically, while the record keeps field order,
    // the form the tick events use.
    EXPECT_EQ(to_compact(mine_status_reply(s)),
              R"({"count":0,"done_keywords":0,"elapsed_ms":0,"errors":0,"finished":false,"max_count":0,)"
              R"("message":"","queue":0,"running":false,"save_path":""})");
    EXPECT_EQ(to_compact(mine_status_record(s)),
              R"({"running":false,"count":0,"queue":0,"done_keywords":0,"errors":0,"elapsed_ms":0,)"
              R"("max_count":0,"save_path":"","finished":false,"message":""})");
}

TEST_F(RunStart, StatusAfterAStoppedRun) {
    // Stop is set during the only call. The group still completes, so both words are stored and
    // queued, and the run then ends as stopped.
    app.reply = [](const std::string&, const std::string&) {
        stop_flag().store(true);
        return words({"w1", "w2"});
    };
    ASSERT_TRUE(start_mining_run(app, quick_config({"k"}, {"baidu_pc"})).ok());
    ASSERT_TRUE(app.wait_for_done());
    const MineStatus s = mining_status_snapshot();
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.message, REASON_STOPPED);
    EXPECT_EQ(s.count, 2u);
    EXPECT_EQ(s.queue, 2u);
}

TEST(RunStartText, StampAndTrimmedKeywords) {
    const std::string stamp = output_file_stamp(local_time_now());
    // Stamp form YYYYMMDD_HHMMSS, 15 characters with '_' at index 8. Fields are zero-padded:
    // 2024-3-5 7:08:09 → 20240305_070809.
    ASSERT_EQ(stamp.size(), 15u);
    EXPECT_EQ(stamp[8], '_');
    EXPECT_EQ(output_file_stamp(LocalTime{2024, 3, 5, 7, 8, 9}), "20240305_070809");
    // Trims ASCII and ideographic spaces and drops blank entries. It keeps repeats and inner
    // spaces, so " 抖音 " and "抖音" both stay here.
    EXPECT_EQ(trimmed_keyword_list({" 抖音 ", "抖音", "\u3000", "", "a b"}),
              (std::vector<std::string>{"抖音", "抖音", "a b"}));
}

}  // namespace
}  // namespace lanxi
