#include "mining/mining_task.hpp"

#include "mining/mining_run.hpp"
#include "mining_fake_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::Emitted;
using testing::FakeApp;
using testing::TempFolder;
using testing::words;
using testing::ALL_IDS;
using testing::quick_config;
using testing::read_file;

// Replies per keyword and source id; anything unscripted is an empty list.
using Script = std::map<std::string, std::map<std::string, SourceResult>>;
// The script is moved into the reply. Any keyword or source id it does not name gets an empty
// SourceResult.
FakeApp::Reply scripted(Script script) {
    return [script = std::move(script)](const std::string& id, const std::string& keyword) {
        auto k = script.find(keyword);
        if (k == script.end()) return SourceResult{};
        auto s = k->second.find(id);
        return s == k->second.end() ? SourceResult{} : s->second;
    };
}

std::string render_call(const testing::FetchCall& call) {
    // Renders one fetch_group call as "keyword:id,id,…", in the order the ids were passed.
    std::string out = call.keyword + ":";
    for (std::size_t i = 0; i < call.ids.size(); ++i) out += (i ? "," : "") + call.ids[i];
    return out;
}

std::vector<std::string> rendered_calls(const FakeApp& app) {
    std::vector<std::string> out;
    for (const auto& c : app.calls()) out.push_back(render_call(c));
    return out;
}

// Payload text with elapsed_ms set to 0 once it has been checked to be a count.
std::string without_elapsed(const std::string& payload) {
    // OrderedJson keeps the payload's key order, so the compact text also checks key order.
    // elapsed_ms varies from run to run, so only its type is checked before it is zeroed.
    OrderedJson j = OrderedJson::parse(payload);
    EXPECT_TRUE(j.at("elapsed_ms").is_number_unsigned()) << payload;
    j["elapsed_ms"] = 0;
    return to_compact(j);
}

std::vector<std::string> stored_results() { return lock_mine_state()->results.words(); }

class MiningTask : public EngineTest {
protected:
    // Starts a run and waits for its end.
    void run(const MineConfig& c) {
        auto refusal = start_mining_run(app, c);
        ASSERT_TRUE(refusal.ok()) << refusal.error();
        ASSERT_TRUE(app.wait_for_done());
    }
    // The reason field of the run's first done event.
    std::string reason() const { return Json::parse(app.events_named("mine://done").at(0).payload).at("reason"); }

    FakeApp app;
};

// One scripted run: calls in rendered form and order, results in store order, the final status
// message, and done_keywords, which must also equal the number of ticks.
struct TaskCase {
    const char* name;
    MineConfig config;
    Script script;
    std::vector<std::string> calls;
    std::vector<std::string> results;
    const char* reason;
    std::uint64_t done_keywords;
};

// Takes the config by value, so each case edits its own copy.
MineConfig edited(MineConfig c, const std::function<void(MineConfig&)>& edit) {
    edit(c);
    return c;
}

TEST_F(MiningTask, EdgeCases) {
    // Source-table order is baidu_pc, baidu_m_sug, so360_sug, sm_rel, sm_sug, sogou_sug, bili_sug,
    // iqiyi_search, iqiyi_sug, qqmusic_sug, taobao_sug, pdd_sug, bing_sug. The group size from
    // quick_config's concurrency is 6, so thirteen ids make groups of 6, 6 and 1; listed order and
    // repeats have no effect. Concurrency 0 is raised to one source per group, and 100 is capped
    // at 16, which covers all thirteen.
    const std::vector<TaskCase> cases = {
        {"source ids outside the table are never asked",
         quick_config({"a", "b"}, {"foo"}), {}, {}, {}, REASON_QUEUE_EMPTY, 2},
        {"a repeated seed is expanded once",
         quick_config({"a", "a", "b"}, {"baidu_pc"}), {}, {"a:baidu_pc", "b:baidu_pc"}, {}, REASON_QUEUE_EMPTY, 2},
        {"groups of 6, 6 and 1 in table order, each source once",
         quick_config({"k"}, {"bing_sug", "pdd_sug", "taobao_sug", "qqmusic_sug", "iqiyi_sug", "iqiyi_search",
                              "bili_sug", "sogou_sug", "sm_sug", "sm_rel", "so360_sug", "baidu_m_sug", "baidu_pc",
                              "baidu_pc", "bing_sug"}),
         {},
         {"k:baidu_pc,baidu_m_sug,so360_sug,sm_rel,sm_sug,sogou_sug",
          "k:bili_sug,iqiyi_search,iqiyi_sug,qqmusic_sug,taobao_sug,pdd_sug", "k:bing_sug"},
         {}, REASON_QUEUE_EMPTY, 1},
        {"concurrency 0 asks one source at a time",
         edited(quick_config({"k"}, {"sm_sug", "baidu_pc"}), [](MineConfig& c) { c.concurrency = 0; }),
         {}, {"k:baidu_pc", "k:sm_sug"}, {}, REASON_QUEUE_EMPTY, 1},
        {"concurrency 100 asks all thirteen together",
         edited(quick_config({"k"}, ALL_IDS), [](MineConfig& c) { c.concurrency = 100; }),
         {}, {"k:baidu_pc,baidu_m_sug,so360_sug,sm_rel,sm_sug,sogou_sug,bili_sug,iqiyi_search,iqiyi_sug,"
              "qqmusic_sug,taobao_sug,pdd_sug,bing_sug"},
         {}, REASON_QUEUE_EMPTY, 1},
        {"breadth first",
         quick_config({"a"}, {"baidu_pc"}),
         {{"a", {{"baidu_pc", words({"a1", "a2"})}}},
          {"a1", {{"baidu_pc", words({"a11"})}}},
          {"a2", {{"baidu_pc", words({"a21"})}}}},
         {"a:baidu_pc", "a1:baidu_pc", "a2:baidu_pc", "a11:baidu_pc", "a21:baidu_pc"},
         {"a1", "a2", "a11", "a21"}, REASON_QUEUE_EMPTY, 5},
        {"target reached mid group: later words dropped, later groups still asked",
         edited(quick_config({"k"}, {"baidu_pc", "baidu_m_sug", "so360_sug"}),
                [](MineConfig& c) { c.max_count = 1; c.concurrency = 2; }),
         {{"k", {{"baidu_pc", words({"w1", "w2"})}, {"baidu_m_sug", words({"w3"})},
                 {"so360_sug", words({"w4"})}}}},
         {"k:baidu_pc,baidu_m_sug", "k:so360_sug"}, {"w1"}, REASON_TARGET, 1},
        {"max_count 0 counts as 1",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.max_count = 0; }),
         {{"k", {{"baidu_pc", words({"w1", "w2"})}}}}, {"k:baidu_pc"}, {"w1"}, REASON_TARGET, 1},
        {"target reached with the queue empty",
         edited(quick_config({"kk"}, {"baidu_pc"}), [](MineConfig& c) { c.max_count = 1; }),
         {{"kk", {{"baidu_pc", words({"kk"})}}}}, {"kk:baidu_pc"}, {"kk"}, REASON_TARGET, 1},
        {"a seed suggested back becomes a result but is not expanded again",
         quick_config({"ss"}, {"baidu_pc"}),
         {{"ss", {{"baidu_pc", words({"ss", "tt"})}}}, {"tt", {{"baidu_pc", words({"ss", "tt", "uu"})}}}},
         {"ss:baidu_pc", "tt:baidu_pc", "uu:baidu_pc"}, {"ss", "tt", "uu"}, REASON_QUEUE_EMPTY, 3},
        {"lengths are counted in characters",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.min_len = 2; c.max_len = 2; }),
         {{"k", {{"baidu_pc", words({"抖音", "抖音网", "ab", "a", "抖"})}}}},
         {"k:baidu_pc", "抖音:baidu_pc", "ab:baidu_pc"}, {"抖音", "ab"}, REASON_QUEUE_EMPTY, 3},
        {"min_len 0 and max_len 0 let one character through",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.min_len = 0; c.max_len = 0; }),
         {{"k", {{"baidu_pc", words({"ab", "a", "抖"})}}}},
         {"k:baidu_pc", "a:baidu_pc", "抖:baidu_pc"}, {"a", "抖"}, REASON_QUEUE_EMPTY, 3},
        {"min_len above max_len lets nothing through",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.min_len = 5; c.max_len = 3; }),
         {{"k", {{"baidu_pc", words({"abcd", "abc", "abcde"})}}}}, {"k:baidu_pc"}, {}, REASON_QUEUE_EMPTY, 1},
        {"require_contains is case-sensitive",
         edited(quick_config({"Abc"}, {"baidu_pc"}), [](MineConfig& c) { c.require_contains = true; }),
         {{"Abc", {{"baidu_pc", words({"abcd", "xAbcx", "Abc", "xy"})}}}},
         {"Abc:baidu_pc", "xAbcx:baidu_pc"}, {"xAbcx", "Abc"}, REASON_QUEUE_EMPTY, 2},
        {"banned entries are trimmed and blank ones ignored",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.banned = {"  ", "\u3000", " x "}; }),
         {{"k", {{"baidu_pc", words({"box", "bob", "a b"})}}}},
         {"k:baidu_pc", "bob:baidu_pc", "a b:baidu_pc"}, {"bob", "a b"}, REASON_QUEUE_EMPTY, 3},
        {"banned entries are case-sensitive",
         edited(quick_config({"k"}, {"baidu_pc"}), [](MineConfig& c) { c.banned = {"X"}; }),
         {{"k", {{"baidu_pc", words({"box", "bXb"})}}}}, {"k:baidu_pc", "box:baidu_pc"}, {"box"},
         REASON_QUEUE_EMPTY, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture's SetUp again, so each case begins from the state a new test gets.
        SetUp();
        FakeApp local;
        // Filters as traced by the cases. Lengths are in characters, and 0 for min or max acts as
        // 1. min above max passes nothing. require_contains and banned entries compare
        // case-sensitively. Banned entries are trimmed, so " x " bans "box", and blank ones are
        // dropped, so "a b" passes.
        local.reply = scripted(c.script);
        ASSERT_TRUE(start_mining_run(local, c.config).ok());
        ASSERT_TRUE(local.wait_for_done());
        // Breadth first: a, then a1 and a2, then a11 and a21. With max_count 1 and concurrency 2,
        // w1 fills the target, w2 and w3 are dropped, yet the so360_sug group is still asked.
        EXPECT_EQ(rendered_calls(local), c.calls);
        // A seed suggested back is stored as a result, as "ss" and "kk" show, but it is never
        // expanded a second time.
        EXPECT_EQ(stored_results(), c.results);
        const MineStatus status = mining_status_snapshot();
        EXPECT_EQ(status.message, c.reason);
        EXPECT_EQ(status.done_keywords, c.done_keywords);
        // One tick per finished keyword, so ticks and done_keywords agree.
        EXPECT_EQ(local.events_named("mine://tick").size(), c.done_keywords);
        EXPECT_EQ(local.events().back().event, "mine://done");
    }
}

TEST_F(MiningTask, ExactEventsStatusStatsAndOutputFile) {
    TempFolder out;
    // Concurrency 2 makes the groups {baidu_pc, sm_sug} and {bing_sug}. The padded folder is
    // trimmed before use.
    MineConfig c = quick_config({"抖音"}, {"bing_sug", "sm_sug", "baidu_pc"});
    c.concurrency = 2;
    c.write_file = true;
    c.save_dir = " " + out.path().string() + " ";
    app.reply = scripted({
        {"抖音",
         {{"baidu_pc", words({"快手", "抖音"})},
          {"sm_sug", Failure{"超时"}},
          {"bing_sug", words({"快手", "抖音极速版"})}}},
        {"抖音极速版", {{"baidu_pc", words({"快手"})}}},
    });
    run(c);

    const MineStatus status = mining_status_snapshot();
    const std::string path = status.save_path;
    ASSERT_FALSE(path.empty());
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("长尾词_[0-9]{8}_[0-9]{6}\\.txt"))) << name;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), out.path());
    // Baidu's 快手 and 抖音 come first, then bing adds only 抖音极速版, since 快手 is already stored.
    EXPECT_EQ(read_file(path), "快手\n抖音\n抖音极速版\n");

    auto tick = [&](int count, int done, int errors) {
        // queue equals count in every tick here. save_path is embedded JSON-escaped.
        return "{\"running\":true,\"count\":" + std::to_string(count) + ",\"queue\":" + std::to_string(count) +
               ",\"done_keywords\":" + std::to_string(done) + ",\"errors\":" + std::to_string(errors) +
               ",\"elapsed_ms\":0,\"max_count\":2000,\"save_path\":" + to_compact(Json(path)) +
               ",\"finished\":false,\"message\":\"\"}";
    };
    // The first keyword sends two batches, one per group, before its tick. sm_sug failed, so it
    // adds no rows but one error. The other keywords send no batch: 快手 is unscripted, and 抖音极速版's
    // only word repeats.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"mine://batch", R"({"items":[["百度下拉","抖音","快手"],["百度下拉","抖音","抖音"]]})"},
        {"mine://batch", R"({"items":[["必应下拉","抖音","抖音极速版"]]})"},
        {"mine://tick", tick(3, 1, 1)},
        {"mine://tick", tick(3, 2, 1)},
        {"mine://tick", tick(3, 3, 1)},
        {"mine://done", "{\"count\":3,\"elapsed_ms\":0,\"reason\":\"关键词队列已挖尽\",\"save_path\":" +
                            to_compact(Json(path)) + "}"},
    };
    const std::vector<Emitted> events = app.events();
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].event, expected[i].first);
        // Only tick and done carry elapsed_ms, so batch payloads are compared as they are.
        const bool timed = events[i].event != "mine://batch";
        EXPECT_EQ(timed ? without_elapsed(events[i].payload) : events[i].payload, expected[i].second);
    }
    EXPECT_EQ(rendered_calls(app),
              (std::vector<std::string>{"抖音:baidu_pc,sm_sug", "抖音:bing_sug", "快手:baidu_pc,sm_sug",
                                        "快手:bing_sug", "抖音极速版:baidu_pc,sm_sug", "抖音极速版:bing_sug"}));

    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.finished);
    EXPECT_EQ(status.message, REASON_QUEUE_EMPTY);
    EXPECT_EQ(status.count, 3u);
    EXPECT_EQ(status.queue, 3u);
    EXPECT_EQ(status.done_keywords, 3u);
    EXPECT_EQ(status.errors, 1u);
    EXPECT_EQ(status.max_count, 2000u);

    // A source that failed and then answered has no error text left.
    EXPECT_EQ(to_compact(mine_source_stats_reply()),
              R"({"baidu_pc":{"fail":0,"last_err":"","last_words":1,"ok":3,"words":3},)"
              R"("bing_sug":{"fail":0,"last_err":"","last_words":0,"ok":3,"words":2},)"
              R"("sm_sug":{"fail":1,"last_err":"","last_words":0,"ok":2,"words":0}})");
}

TEST_F(MiningTask, SameWordFromTwoSourcesOfOneGroupGoesToTheEarlierRow) {
    // Both sources land in one group, with baidu_pc first in table order.
    MineConfig c = quick_config({"kk"}, {"baidu_m_sug", "baidu_pc"});
    app.reply = scripted({{"kk", {{"baidu_pc", words({"同词"})}, {"baidu_m_sug", words({"同词", "别词"})}}}});
    run(c);
    ASSERT_EQ(app.calls().size(), 3u);  // kk, then 同词 and 别词
    // 同词 from both sources shows only in baidu_pc's row, the earlier one. Each row is labelled by
    // source, keyword and word.
    EXPECT_EQ(app.events_named("mine://batch").at(0).payload,
              R"({"items":[["百度下拉","kk","同词"],["百度移动下拉","kk","别词"]]})");
    const Json stats = mine_source_stats_reply();
    EXPECT_EQ(stats.at("baidu_pc").at("words"), 1);
    // Source words count the reply as given: baidu_m_sug's 2 include 同词, which added nothing.
    EXPECT_EQ(stats.at("baidu_m_sug").at("words"), 2);
}

TEST_F(MiningTask, LastErrorKeptUntilTheNextAnswer) {
    // Every call fails. One keyword with one source gives one failure and one run error, and
    // last_err keeps the text.
    app.reply = [](const std::string&, const std::string&) { return SourceResult(Failure{"HTTP 500"}); };
    run(quick_config({"a"}, {"sogou_sug"}));
    EXPECT_EQ(to_compact(mine_source_stats_reply()),
              R"({"sogou_sug":{"fail":1,"last_err":"HTTP 500","last_words":0,"ok":0,"words":0}})");
    EXPECT_EQ(mining_status_snapshot().errors, 1u);
}

TEST_F(MiningTask, OutputFileIsCreatedEmptyAtStart) {
    TempFolder out;
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.write_file = true;
    c.save_dir = (out.path() / "new" / "deeper").string();
    // Holding the task shows the file exists and is empty right after the start, before any source
    // is asked.
    app.hold_tasks = true;
    ASSERT_TRUE(start_mining_run(app, c).ok());
    const std::string path = mining_status_snapshot().save_path;
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // The script is set only after the start, so replies are read when the held task runs.
    app.reply = scripted({{"k", {{"baidu_pc", words({"x1"})}}}});
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
    EXPECT_EQ(read_file(path), "x1\n");
    // The file is closed once the run ends.
    EXPECT_FALSE(lock_run_output_file()->file.is_open());
}

TEST_F(MiningTask, StopDuringAGroupFinishesThatGroupOnly) {
    MineConfig c = quick_config({"k", "k2"}, {"baidu_pc", "sm_sug"});
    // Concurrency 1 gives one source per group. The stop set in the first call lets that group
    // finish, then ends the run before sm_sug or k2 are asked.
    c.concurrency = 1;
    app.reply = [](const std::string& id, const std::string&) {
        if (id == "baidu_pc") stop_flag().store(true);
        return words({id + "-w"});
    };
    run(c);
    EXPECT_EQ(rendered_calls(app), std::vector<std::string>{"k:baidu_pc"});
    EXPECT_EQ(stored_results(), std::vector<std::string>{"baidu_pc-w"});
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, "mine://batch");
    EXPECT_EQ(events[1].event, "mine://tick");
    EXPECT_EQ(events[2].event, "mine://done");
    EXPECT_EQ(reason(), REASON_STOPPED);
    EXPECT_EQ(mining_status_snapshot().done_keywords, 1u);
}

TEST_F(MiningTask, StopWinsOverTheTarget) {
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.max_count = 1;
    // One reply both sets stop and fills max_count 1. The reason is "stopped", so stop is checked
    // before the target.
    app.reply = [](const std::string&, const std::string&) {
        stop_flag().store(true);
        return words({"w"});
    };
    run(c);
    EXPECT_EQ(reason(), REASON_STOPPED);
}

TEST_F(MiningTask, StopBeforeTheFirstKeyword) {
    app.hold_tasks = true;
    ASSERT_TRUE(start_mining_run(app, quick_config({"k"}, {"baidu_pc"})).ok());
    // The stop is set after the start but before the task runs, so the task asks nothing and sends
    // only done, with count 0 and no tick.
    stop_flag().store(true);
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
    EXPECT_TRUE(app.calls().empty());
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(without_elapsed(events[0].payload),
              R"({"count":0,"elapsed_ms":0,"reason":"已停止","save_path":""})");
    EXPECT_EQ(mining_status_snapshot().done_keywords, 0u);
}

TEST_F(MiningTask, DelayFollowsEveryKeywordTheLastIncluded) {
    MineConfig c = quick_config({"a", "b"}, {"foo"});
    c.delay_ms = 40;
    const auto begin = std::chrono::steady_clock::now();
    run(c);
    // The delay also follows the last keyword: 2 × 40 ms ≥ 80 ms, and elapsed_ms includes it.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(80));
    EXPECT_GE(mining_status_snapshot().elapsed_ms, 80u);
}

// The page drops a run's events while it shows another run, so every event
// of one run must come before the first of the next, however the two meet.
TEST_F(MiningTask, TheNextRunsEventsComeAfterThisRunsEnd) {
    app.reply = scripted({{"a", {{"baidu_pc", words({"a1"})}}}, {"b", {{"baidu_pc", words({"b1"})}}}});
    MineConfig first = quick_config({"a"}, {"baidu_pc"});
    first.max_count = 1;
    MineConfig second = quick_config({"b"}, {"baidu_pc"});
    second.max_count = 1;
    // The first run's end is held up just as it is emitted. When a start
    // could claim the next run at that moment (nothing holds the state, as a
    // look from another thread that never waits shows), it is started there
    // and, when accepted, runs to its own end before the held-up end goes on.
    std::atomic<bool> held_up{false};
    bool started_at_the_end = false;
    app.before_emit = [&](std::string_view event) {
        // exchange makes only the first done event enter this branch, so the second run's done
        // passes straight through.
        if (event != "mine://done" || held_up.exchange(true)) return;
        bool claimable = false;
        // The probe runs on another thread, so it sees whether any thread, this one included,
        // holds the state at this moment.
        std::thread([&] { claimable = try_lock_mine_state().has_value(); }).join();
        if (claimable) started_at_the_end = start_mining_run(app, second).ok();
        if (started_at_the_end) {
            ASSERT_TRUE(app.wait_for_done());
        }
    };
    run(first);
    // Once its end is heard of, the next run can start at once.
    if (!started_at_the_end) {
        ASSERT_TRUE(start_mining_run(app, second).ok());
    }
    // Waits until two done events have been seen.
    ASSERT_TRUE(app.wait_for_done(2));

    std::vector<std::string> order;
    for (const auto& e : app.events()) {
        std::string line = e.event;
        // Each batch is labelled by its first item's word, and each done by its count.
        if (e.event == "mine://batch") line += " " + Json::parse(e.payload).at("items").at(0).at(2).get<std::string>();
        if (e.event == "mine://done") line += " " + std::to_string(Json::parse(e.payload).at("count").get<int>());
        order.push_back(line);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"mine://batch a1", "mine://tick", "mine://done 1", "mine://batch b1",
                                               "mine://tick", "mine://done 1"}));
}

TEST_F(MiningTask, ARunThatThrowsStillEnds) {
    TempFolder out;
    MineConfig c = quick_config({"k"}, {"baidu_pc"});
    c.write_file = true;
    c.save_dir = out.path().string();
    // The seed gives w1. Expanding w1 then throws, and the run must still end, with the failed
    // prefix plus the exception text.
    app.reply = [](const std::string&, const std::string& k) -> SourceResult {
        if (k == "k") return words({"w1"});
        throw std::runtime_error("source client broke");
    };
    run(c);
    const std::string reason = std::string(REASON_FAILED_PREFIX) + "source client broke";
    const Json done = Json::parse(app.events_named("mine://done").at(0).payload);
    EXPECT_EQ(done.at("reason"), reason);
    EXPECT_EQ(done.at("count"), 1);
    EXPECT_EQ(app.events().back().event, "mine://done");
    const MineStatus status = mining_status_snapshot();
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.finished);
    EXPECT_EQ(status.message, reason);
    // Its file holds what was written and is closed; the next run can start.
    EXPECT_EQ(read_file(status.save_path), "w1\n");
    EXPECT_FALSE(lock_run_output_file()->file.is_open());
    app.reply = [](const std::string&, const std::string&) { return SourceResult{}; };
    ASSERT_TRUE(start_mining_run(app, quick_config({"z"}, {"baidu_pc"})).ok());
    ASSERT_TRUE(app.wait_for_done(2));
}

TEST(MiningLimits, GroupSizeAndDurations) {
    // The group size is clamped to 1–16. saturated_ms caps at INT64_MAX milliseconds instead of
    // wrapping to a negative duration.
    EXPECT_EQ(request_group_size(0), 1u);
    EXPECT_EQ(request_group_size(1), 1u);
    EXPECT_EQ(request_group_size(16), 16u);
    EXPECT_EQ(request_group_size(17), 16u);
    EXPECT_EQ(request_group_size(UINT64_MAX), 16u);
    EXPECT_EQ(saturated_ms(300).count(), 300);
    EXPECT_EQ(saturated_ms(UINT64_MAX).count(), INT64_MAX);
    EXPECT_GT(saturated_ms(UINT64_MAX), std::chrono::hours(24 * 365));
}

// The largest delay means "very long": the run is still waiting after its tick.
// Runs in a child process, since the task never ends.
TEST(MiningLimitsDeathTest, LargestDelayDoesNotWrap) {
    // The threadsafe style runs the death test in a freshly started child process; the run's
    // threads stay in that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Inside the child: temp APPDATA, then the largest delay and target. After the first tick and
    // another 100 ms, there must still be one tick, no done and a running status. _Exit returns
    // these codes without running destructors while the task is still waiting.
    EXPECT_EXIT(
        {
            TempFolder appdata;
            setenv("APPDATA", appdata.path().c_str(), 1);
            FakeApp app;
            MineConfig c = quick_config({"a"}, {"baidu_pc"});
            c.delay_ms = UINT64_MAX;
            c.max_count = UINT64_MAX;
            if (!start_mining_run(app, c).ok()) std::_Exit(2);
            if (!app.wait_for_event("mine://tick")) std::_Exit(3);
            // A wrapped delay ends the run at once; give it the time to show.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const bool waiting = app.events_named("mine://tick").size() == 1 &&
                                 app.events_named("mine://done").empty() && mining_status_snapshot().running;
            std::_Exit(waiting ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lanxi
