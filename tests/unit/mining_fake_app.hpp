#pragma once
// A headless application handle for engine tests: scripted source replies,
// recorded events, and tasks that can be held back until the test lets them run.
#include "mining/app_handle.hpp"
#include "mining/mine_state.hpp"
#include "mining/results.hpp"
#include "platform/threads.hpp"
#include "sources/source_table.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lanxi::testing {

struct Emitted {
    std::string event;
    std::string payload;
};

struct FetchCall {
    std::vector<std::string> ids;
    std::string keyword;
};

class FakeApp : public AppHandle {
public:
    using Reply = std::function<SourceResult(const std::string& id, const std::string& keyword)>;

    // Empty word lists unless a test scripts otherwise.
    Reply reply = [](const std::string&, const std::string&) { return SourceResult{}; };
    // When set, spawned tasks wait in `held` until run_held().
    bool hold_tasks = false;
    // When set, the time that names the output file.
    std::optional<LocalTime> clock;
    // When set, runs before each event is recorded, on the thread that
    // emits it and outside the fake's lock: a test acts at that moment.
    std::function<void(std::string_view event)> before_emit;

    LocalTime local_time() override { return clock ? *clock : local_time_now(); }

    void emit(std::string_view event, std::string payload) override {
        if (before_emit) before_emit(event);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(Emitted{std::string(event), std::move(payload)});
        changed_.notify_all();
    }

    void spawn(std::function<void()> task) override {
        if (hold_tasks) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(std::move(task));
            return;
        }
        spawn_detached(std::move(task));
    }

    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(FetchCall{std::vector<std::string>(ids.begin(), ids.end()), keyword});
        }
        std::vector<SourceResult> out;
        for (const auto& id : ids) out.push_back(reply(id, keyword));
        return out;
    }

    // Starts the held tasks, each on a thread of its own.
    void run_held() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks.swap(held_);
        }
        for (auto& t : tasks) spawn_detached(std::move(t));
    }

    // The bounds of these waits only matter when a run never gets there: far
    // above what any run needs, under a sanitizer on a loaded machine too.
    bool wait_for_done(std::size_t count = 1, std::chrono::milliseconds timeout = WAIT_LIMIT) {
        return wait_for_event("mine://done", count, timeout);
    }

    bool wait_for_event(std::string_view name, std::size_t count = 1, std::chrono::milliseconds timeout = WAIT_LIMIT) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::count_if(events_.begin(), events_.end(), [&](const Emitted& e) { return e.event == name; }) >=
                   static_cast<std::ptrdiff_t>(count);
        });
    }

    static constexpr std::chrono::milliseconds WAIT_LIMIT = std::chrono::minutes(2);

    std::vector<Emitted> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<Emitted> events_named(std::string_view name) const {
        std::vector<Emitted> out;
        for (auto& e : events())
            if (e.event == name) out.push_back(e);
        return out;
    }
    std::vector<FetchCall> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::size_t held_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;
    std::vector<FetchCall> calls_;
    std::vector<std::function<void()>> held_;
};

inline SourceResult words(std::vector<std::string> list) { return SourceResult(std::move(list)); }

// Every source's id, in table order.
inline const std::vector<std::string> ALL_IDS = [] {
    std::vector<std::string> ids;
    for (const auto& source : SOURCE_TABLE) ids.emplace_back(source.id);
    return ids;
}();

// A configuration for tests: no pause, no output file.
inline MineConfig quick_config(std::vector<std::string> seeds, std::vector<std::string> sources) {
    MineConfig c;
    c.keywords = std::move(seeds);
    c.sources = std::move(sources);
    c.delay_ms = 0;
    c.write_file = false;
    return c;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every engine test starts with no run active, an empty store and its own
// per-user data folder; APPDATA is put back after it.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(wait_until_idle()) << "an earlier run is still active";
        clear_mine_state();
        lock_source_stats()->by_id.clear();
        lock_last_mine_config()->config.reset();
        stop_flag().store(false);
    }
    void TearDown() override { EXPECT_TRUE(wait_until_idle()) << "the run did not end"; }

    static bool wait_until_idle() {
        const auto limit = std::chrono::steady_clock::now() + FakeApp::WAIT_LIMIT;
        while (lock_mine_state()->running) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::filesystem::path data_folder() const { return appdata_.path() / "MorvaLanxi"; }

    TempFolder appdata_;
    EnvGuard appdata_env_ = EnvGuard::set("APPDATA", appdata_.path());
};

}  // namespace lanxi::testing
