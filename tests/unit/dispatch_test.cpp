/*
 * Checks that run_invoke_command takes only exact command names and answers each handled command
 * once through its ReplyChannel, either with a value or with an error text. invoke_through builds
 * the channel from two callbacks that share a mutex-guarded Answer, runs the command, and only
 * when the name was handled waits up to FakeApp::WAIT_LIMIT for the first answer. The tests cover
 * name matching, argument refusals, the order of keys in replies, exceptions turned into error
 * text, and a mining start whose tasks FakeApp holds until run_held. Shared state such as
 * stop_flag, the source stats and the mine state is set directly before the command reads it.
 */
#include "commands/dispatch.hpp"

#include "mining/mining_run.hpp"
#include "mining_fake_app.hpp"
#include "platform/desktop.hpp"

#include "fake_desktop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

namespace lanxi {
namespace {

using testing::EngineTest;
using testing::FakeApp;
using testing::words;
using testing::NoDialogs;
using testing::NoOpener;

// What one call produced: handled is whether the dispatcher took the name, and answers counts
// calls to either reply callback, so a doubled answer shows as 2. resolved and value come from a
// value answer, error from an error answer.
struct Answer {
    bool handled = false;
    int answers = 0;
    bool resolved = false;
    Json value;
    std::string error;
};

class Dispatch : public EngineTest {
protected:
    Answer invoke(const std::string& name, Json args = Json::object()) {
        return invoke_through(services, name, std::move(args));
    }

    // Waits for the answer of a command that is handled: some answer from a task.
    Answer invoke_through(AppServices& through, const std::string& name, Json args) {
        // Held through a shared_ptr because the callbacks may run on a task after this function
        // has returned, and they must still find live state.
        struct Shared {
            std::mutex m;
            std::condition_variable cv;
            Answer answer;
        };
        auto shared = std::make_shared<Shared>();
        // The count, the fill and the notify all happen under the lock, so the waiter never sees a
        // count without its value.
        auto record = [shared](auto&& fill) {
            std::lock_guard lock(shared->m);
            ++shared->answer.answers;
            fill(shared->answer);
            shared->cv.notify_all();
        };
        CommandCall call{name, std::move(args),
                         std::make_shared<ReplyChannel>(
                             [record](const Json& v) {
                                 record([&](Answer& a) {
                                     a.resolved = true;
                                     a.value = v;
                                 });
                             },
                             [record](const std::string& e) { record([&](Answer& a) { a.error = e; }); })};
        // An unhandled name gets no callback, so the wait below is skipped and answers stays 0.
        const bool handled = run_invoke_command(through, std::move(call));
        std::unique_lock lock(shared->m);
        // Returns at the first answer or when the limit runs out. On timeout answers stays 0 and
        // the test's count check fails. An answer that arrives after this copy is taken is not
        // seen.
        if (handled) shared->cv.wait_for(lock, FakeApp::WAIT_LIMIT, [&] { return shared->answer.answers > 0; });
        shared->answer.handled = handled;
        return shared->answer;
    }

    // Replies as the page receives them: compact text, keys as sent.
    std::string reply_text(const std::string& name, Json args = Json::object()) {
        Answer a = invoke(name, std::move(args));
        EXPECT_TRUE(a.resolved) << name << ": " << a.error;
        return to_compact(a.value);
    }

    FakeApp app;
    NoDialogs dialogs;
    NoOpener opener;
    AppServices services{app, dialogs, opener};
};

TEST_F(Dispatch, NamesMatchExactly) {
    // Case changes, spaces or a newline at either end, prefixes, a longer name and the empty name
    // must all go unhandled and unanswered.
    for (const char* name : {"mine_Stop", "MINE_STOP", " mine_stop", "mine_stop ", "mine_stopx", "mine_sto",
                             "mine", "", "mine_stop\n", "clear_cache2"}) {
        SCOPED_TRACE(name);
        const Answer a = invoke(name);
        EXPECT_FALSE(a.handled);
        EXPECT_EQ(a.answers, 0);
    }
    // Cleared first, so the true read at the end shows that mine_stop set it.
    stop_flag().store(false);
    const Answer a = invoke("mine_stop");
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.answers, 1);
    EXPECT_TRUE(stop_flag().load());
}

TEST_F(Dispatch, EveryCommandAnswersOnce) {
    // fetch_ip_info is left out: its task would ask the real echo service.
    for (const char* name : {"app_info", "sources_list", "changelog", "doc_text", "open_url", "pick_folder",
                             "open_path", "pick_keyword_file", "mine_start", "mine_stop", "mine_status",
                             "mine_results", "mine_clear", "clear_cache", "mine_stats", "mine_source_stats",
                             "mine_export", "idle_set", "idle_status"}) {
        SCOPED_TRACE(name);
        // Each command gets four argument shapes. Commands that refuse a shape must still answer
        // once, with an error.
        for (const Json& args : {Json::object(), Json::array(), Json(nullptr), Json({{"x", 1}})}) {
            const Answer a = invoke(name, args);
            EXPECT_TRUE(a.handled);
            EXPECT_EQ(a.answers, 1);
        }
    }
}

TEST_F(Dispatch, ArgumentRefusals) {
    struct Case {
        const char* name;
        const char* args;
        const char* key;        // the argument reported
        const char* error_has;  // part of the refusal
    };
    // Offset and limit must be non-negative integers given as numbers, so -1, 1.5, -0 and the
    // string "0" are all refused. When several keys are wrong, the one named is the first checked:
    // {"limit":"x"} reports the missing offset, and {"dir":""} reports the missing csv.
    const std::vector<Case> cases = {
        {"mine_results", R"({"offset":-1,"limit":5})", "offset", "expected u64"},
        {"mine_results", R"({"offset":1.5,"limit":5})", "offset", "expected u64"},
        {"mine_results", R"({"offset":-0,"limit":5})", "offset", "expected u64"},
        {"mine_results", R"({"offset":"0","limit":5})", "offset", "expected u64"},
        {"mine_results", R"({"offset":0})", "limit", "missing required key limit"},
        {"mine_results", R"({"limit":"x"})", "offset", "missing required key offset"},
        {"mine_export", "{}", "dir", "missing required key dir"},
        {"mine_export", R"({"dir":""})", "csv", "missing required key csv"},
        {"mine_export", R"({"dir":1,"csv":true})", "dir", "expected a string"},
        {"mine_export", R"({"dir":null,"csv":true})", "dir", "expected a string"},
        {"mine_export", R"({"dir":"","csv":"true"})", "csv", "expected a boolean"},
        {"mine_start", "{}", "cfg", "missing required key cfg"},
        {"mine_start", R"({"cfg":null})", "cfg", "struct MineConfig"},
        {"mine_start", R"({"cfg":"x"})", "cfg", "struct MineConfig"},
        {"mine_start", R"({"cfg":[[],[],0,0,0,false,[],0,0,"",true,1]})", "cfg", "invalid length"},
        {"mine_start", R"({"cfg":{"delay_ms":-1}})", "cfg", "expected u64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (" " + std::string(c.args)));
        const Answer a = invoke(c.name, Json::parse(c.args));
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(a.answers, 1);
        EXPECT_FALSE(a.resolved);
        // rfind with position 0 only matches at the start, so this checks that the error begins
        // with the key and command prefix.
        EXPECT_EQ(a.error.rfind(std::string("invalid args `") + c.key + "` for command `" + c.name + "`", 0), 0u)
            << a.error;
        EXPECT_NE(a.error.find(c.error_has), std::string::npos) << a.error;
    }
    // A refused start must leave no held task and no running run behind.
    EXPECT_EQ(app.held_count(), 0u);
    EXPECT_FALSE(mining_status_snapshot().running);
}

TEST_F(Dispatch, MineStartAnswersAfterTheStart) {
    // An empty object and an empty array both lack keywords. Keywords without sources give the
    // sources error, so keywords are checked first.
    Answer a = invoke("mine_start", Json::parse(R"({"cfg":{}})"));
    EXPECT_EQ(a.error, NO_KEYWORDS_TEXT);
    a = invoke("mine_start", Json::parse(R"({"cfg":[]})"));
    EXPECT_EQ(a.error, NO_KEYWORDS_TEXT);
    a = invoke("mine_start", Json::parse(R"({"cfg":{"keywords":["a"]}})"));
    EXPECT_EQ(a.error, NO_SOURCES_TEXT);

    // With hold_tasks set, FakeApp keeps spawned tasks until run_held. A resolved answer with one
    // held task therefore shows that the start answers once its task is spawned, not once the run
    // ends. The unknown key "colour" is accepted.
    app.hold_tasks = true;
    a = invoke("mine_start", Json::parse(R"({"cfg":{"keywords":["seed"],"sources":["baidu_pc"],"delay_ms":0,)"
                                         R"("write_file":false,"colour":[1,{}]}})"));
    EXPECT_TRUE(a.resolved);
    EXPECT_TRUE(a.value.is_null());
    EXPECT_EQ(app.held_count(), 1u);  // task started before the answer
    // While the first run is held, a second start is refused with RUN_ACTIVE_TEXT, even in the
    // array form of the config.
    EXPECT_EQ(invoke("mine_start", Json::parse(R"({"cfg":[["b"],["x"]]})")).error, RUN_ACTIVE_TEXT);
    EXPECT_EQ(reply_text("mine_source_stats"), "{}");

    // Only the keyword "seed" yields words, two of them. Every other keyword yields an empty
    // result.
    app.reply = [](const std::string&, const std::string& k) {
        return k == "seed" ? words({"zz", "aa"}) : SourceResult{};
    };
    app.run_held();
    ASSERT_TRUE(app.wait_for_done());
    EXPECT_EQ(reply_text("mine_results", Json::parse(R"({"offset":0,"limit":10})")), R"({"items":["zz","aa"]})");
    const std::string status = reply_text("mine_status");
    // elapsed_ms changes from run to run, so only the text before it is compared exactly, and the
    // fields after it are matched as a substring.
    EXPECT_EQ(status.substr(0, status.find("\"elapsed_ms\"")), R"({"count":2,"done_keywords":3,)");
    EXPECT_NE(status.find(R"("errors":0,"finished":true,"max_count":2000,"message":"关键词队列已挖尽",)"
                          R"("queue":2,"running":false,"save_path":""})"),
              std::string::npos)
        << status;
}

TEST_F(Dispatch, RepliesCarryKeysInByteOrder) {
    {
        // The block ends the stats lock before the command reads the stats.
        auto stats = lock_source_stats();
        stats->by_id["bing_sug"].ok = 1;
        stats->by_id["bili_sug"].fail = 2;
        stats->by_id["bili_sug"].last_err = "超时";
        stats->by_id["baidu_pc"].words = 3;
        stats->by_id["baidu_m_sug"].last_words = 4;
    }
    // Entries were added in the order bing_sug, bili_sug, baidu_pc, baidu_m_sug, but both outer
    // ids and inner fields come out in byte order; baidu_m_sug sorts before baidu_pc because 'm'
    // is below 'p'.
    EXPECT_EQ(reply_text("mine_source_stats"),
              R"({"baidu_m_sug":{"fail":0,"last_err":"","last_words":4,"ok":0,"words":0},)"
              R"("baidu_pc":{"fail":0,"last_err":"","last_words":0,"ok":0,"words":3},)"
              R"("bili_sug":{"fail":2,"last_err":"超时","last_words":0,"ok":0,"words":0},)"
              R"("bing_sug":{"fail":0,"last_err":"","last_words":0,"ok":1,"words":0}})");
    // avg_len is written as a floating value even when it is zero.
    EXPECT_EQ(reply_text("mine_stats"), R"({"avg_len":0.0,"count":0,"done_keywords":0,"errors":0})");
    EXPECT_EQ(reply_text("mine_stop"), R"({"ok":true})");
}

TEST_F(Dispatch, SourcesListInTableOrder) {
    const Answer a = invoke("sources_list", Json::parse(R"({"ignored":1})"));
    ASSERT_TRUE(a.resolved);
    // The table holds 13 sources. The unused argument is ignored.
    ASSERT_EQ(a.value.size(), 13u);
    EXPECT_EQ(to_compact(a.value.front()), R"({"default_on":true,"group":"百度","id":"baidu_pc","name":"百度下拉"})");
    EXPECT_EQ(a.value.back().at("id"), "bing_sug");
}

// Both names must reset the results and counters to a default MineStatus.
TEST_F(Dispatch, ClearCacheIsMineClear) {
    for (const char* name : {"mine_clear", "clear_cache"}) {
        SCOPED_TRACE(name);
        lock_mine_state()->results.accept("w1");
        lock_mine_state()->done_keywords = 5;
        EXPECT_EQ(reply_text(name), R"({"ok":true})");
        EXPECT_EQ(mining_status_snapshot(), MineStatus{});
    }
}

// Desktop parts that break: a dialog or an opener that throws.
class ThrowingDialogs : public Dialogs {
public:
    // Each broken member throws a different kind: a runtime_error, a bad_alloc, a logic_error, and
    // an int that is not an exception class.
    std::optional<std::string> choose_folder(const std::string&) override { throw std::runtime_error("no display"); }
    std::optional<std::string> choose_file(const std::string&, const std::vector<FileFilter>&) override {
        throw std::bad_alloc();
    }
};

class ThrowingOpener : public DesktopOpener {
public:
    bool open_uri(const std::string&) override { throw std::logic_error("opener gone"); }
    bool open_path(const std::string&) override { throw 42; }
};

TEST_F(Dispatch, ACommandThatThrowsIsAnsweredWithItsText) {
    ThrowingDialogs broken_dialogs;
    ThrowingOpener broken_opener;
    AppServices broken{app, broken_dialogs, broken_opener};
    struct Case {
        const char* name;
        const char* args;
        std::string error;
    };
    // Standard exceptions add their what() text after COMMAND_FAILED_PREFIX. A thrown int has no
    // text, so it gives "unknown exception".
    const std::vector<Case> cases = {
        {"pick_folder", "{}", std::string(COMMAND_FAILED_PREFIX) + "no display"},
        {"pick_keyword_file", "{}", std::string(COMMAND_FAILED_PREFIX) + std::bad_alloc().what()},
        {"open_url", R"({"which":"help"})", std::string(COMMAND_FAILED_PREFIX) + "opener gone"},
        {"open_path", R"({"path":"/tmp"})", std::string(COMMAND_FAILED_PREFIX) + "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = invoke_through(broken, c.name, Json::parse(c.args));
        EXPECT_TRUE(a.handled);
        EXPECT_EQ(a.answers, 1);
        EXPECT_EQ(a.error, c.error);
    }
}

TEST_F(Dispatch, ExportThroughTheTable) {
    // With no results the refusal comes before the folder is used, so a folder that does not exist
    // makes no difference.
    EXPECT_EQ(invoke("mine_export", Json::parse(R"({"dir":"/nonexistent-never-created","csv":false})")).error,
              "还没有采集结果可导出");
    testing::TempFolder out;
    lock_mine_state()->results.accept("w1");
    const Answer a = invoke("mine_export", Json{{"dir", out.path().string()}, {"csv", true}});
    ASSERT_TRUE(a.resolved) << a.error;
    ASSERT_TRUE(a.value.is_string());
    // The answer is the path of the written file, and it lies directly in the chosen folder.
    EXPECT_EQ(std::filesystem::path(a.value.get<std::string>()).parent_path(), out.path());
}

}  // namespace
}  // namespace lanxi
