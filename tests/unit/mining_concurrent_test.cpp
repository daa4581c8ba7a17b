// The engine with commands running beside its task.
#include "mining/mining_run.hpp"
#include "mining/mining_task.hpp"
#include "mining/results.hpp"
#include "mining_fake_app.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::FakeApp;
using testing::TempFolder;
using testing::words;
using testing::ALL_IDS;

// Three words per source and keyword, with repeats across sources.
SourceResult generated(const std::string& id, const std::string& keyword) {
    // sm_rel always fails, so each keyword gives exactly one error. Words from the other sources
    // overlap through keyword + "a" and through ids that share their first two characters.
    if (id == "sm_rel") return Failure{"超时"};
    return words({keyword + "a", keyword + id.substr(0, 2), keyword + "-" + id});
}

using MiningConcurrent = EngineTest;

// Both threads call start_mining_run at the same moment, and exactly one must get through. Tasks
// are held so the winning run cannot end and free its slot before the losing call checks.
TEST_F(MiningConcurrent, TwoStartsAtOnceLetOneThrough) {
    FakeApp app;
    app.hold_tasks = true;
    MineConfig c;
    c.keywords = {"k"};
    c.sources = {"foo"};
    c.delay_ms = 0;
    c.write_file = false;
    std::barrier start(2);
    Result<std::uint64_t> outcome[2];
    auto body = [&](int i) {
        start.arrive_and_wait();
        outcome[i] = start_mining_run(app, c);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_NE(outcome[0].ok(), outcome[1].ok());
    EXPECT_EQ((outcome[0].ok() ? outcome[1] : outcome[0]).error(), RUN_ACTIVE_TEXT);
    EXPECT_EQ(app.held_count(), 1u);
    // Running the held task and waiting for its end leaves no run active for TearDown.
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
}

TEST_F(MiningConcurrent, CommandsReadAConsistentStoreDuringARun) {
    TempFolder out;
    FakeApp app;
    app.reply = generated;
    MineConfig c;
    c.keywords = {"种子"};
    c.sources = ALL_IDS;
    c.delay_ms = 0;
    c.max_count = 3000;
    c.save_dir = out.path().string();
    ASSERT_TRUE(start_mining_run(app, c).ok());

    std::atomic<bool> done{false};
    // Polls status, result pages, both stats replies and export while the run writes. Each count
    // must never go down or pass max_count.
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const MineStatus s = mining_status_snapshot();
            // count must equal queue in every snapshot, so the two are never seen mid-update.
            EXPECT_EQ(s.count, s.queue);
            EXPECT_GE(s.count, last);
            EXPECT_LE(s.count, 3000u);
            last = s.count;
            // Asks for a page that starts ten items before the current end.
            const Json page = mine_results_reply(s.count > 10 ? s.count - 10 : 0, 20).at("items");
            EXPECT_LE(page.size(), 20u);
            (void)mine_stats_reply();
            (void)mine_source_stats_reply();
            if (s.count > 0) {
                EXPECT_TRUE(export_results(out.path().string(), true).ok());
            }
        }
    });
    const bool ended = app.wait_for_done();
    // done is set only after the run ends, so the reader keeps polling for the whole run.
    done = true;
    reader.join();
    ASSERT_TRUE(ended);

    const MineStatus s = mining_status_snapshot();
    EXPECT_EQ(s.message, REASON_TARGET);
    EXPECT_EQ(s.count, 3000u);
    EXPECT_EQ(s.errors, s.done_keywords);  // sm_rel fails once per keyword
    const std::vector<std::string> results = lock_mine_state()->results.words();
    // No word appears twice in the stored results.
    EXPECT_EQ(std::set<std::string>(results.begin(), results.end()).size(), results.size());

    std::ifstream in(s.save_path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The saved file holds the results one per line, in the same order.
    EXPECT_EQ(lines, results);

    std::size_t batched = 0;
    // The items over all batch events must add up to the number of results.
    for (const auto& e : app.events_named("mine://batch")) batched += Json::parse(e.payload).at("items").size();
    EXPECT_EQ(batched, results.size());
}

TEST_F(MiningConcurrent, StopFromTheCommandThread) {
    FakeApp app;
    // The short sleep in each reply keeps the run busy long enough for the stop to land mid-run.
    app.reply = [](const std::string& id, const std::string& keyword) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return generated(id, keyword);
    };
    MineConfig c;
    c.keywords = {"种子"};
    c.sources = ALL_IDS;
    c.delay_ms = 1;
    // With no reachable target, only the stop flag can end this run.
    c.max_count = UINT64_MAX;
    c.write_file = false;
    ASSERT_TRUE(start_mining_run(app, c).ok());
    ASSERT_TRUE(app.wait_for_event("mine://batch"));
    stop_flag().exchange(true);
    ASSERT_TRUE(app.wait_for_done());
    EXPECT_EQ(mining_status_snapshot().message, REASON_STOPPED);
    const auto events = app.events();
    ASSERT_GE(events.size(), 2u);
    // The event just before the last must be a tick.
    EXPECT_EQ(events[events.size() - 2].event, "mine://tick");
}

}  // namespace
}  // namespace lanxi
