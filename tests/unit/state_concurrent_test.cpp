/*
 * Checks that each process-wide state object reached through its lock function is built once, with
 * its initial value, even when two threads reach it together, and that the setup flag lets at most
 * one caller through. The helper makes both threads call the lock function together, then compares
 * the address and contents each saw. The first-use check runs in a death-test child, because only
 * a fresh process has untouched objects.
 */
#include "idle/idle_state.hpp"
#include "mining/mine_state.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <cstdio>
#include <thread>

namespace lanxi {
namespace {

// Both threads reach the lock function at the same moment; each records the
// object it was given and whether it found the initial value.
template <class T, class Lock, class IsInitial>
bool first_use_from_two_threads(const char* name, Lock lock, IsInitial is_initial) {
    // The barrier holds both threads until both exist, so their calls to lock() really race.
    std::barrier start(2);
    const T* seen[2] = {nullptr, nullptr};
    bool initial[2] = {false, false};
    auto body = [&](int i) {
        start.arrive_and_wait();
        auto held = lock();
        // &*held is the address of the object behind the guard; equal addresses from both threads
        // mean one object was built.
        seen[i] = &*held;
        initial[i] = is_initial(*held);
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    // The null check stops two threads that recorded nothing from passing as equal.
    const bool ok = seen[0] != nullptr && seen[0] == seen[1] && initial[0] && initial[1];
    if (!ok) std::fprintf(stderr, "%s: not one object with its initial value\n", name);
    return ok;
}

bool all_first_uses() {
    bool ok = first_use_from_two_threads<MineState>("MineState", lock_mine_state, [](const MineState& s) {
        return s.results.empty() && !s.running && !s.finished && s.max_count == 0 && s.save_path.empty() &&
               s.message.empty() && !s.started_at && s.done_keywords == 0 && s.errors == 0 && s.elapsed_ms == 0;
    });
    ok &= first_use_from_two_threads<RunOutputFile>("RunOutputFile", lock_run_output_file,
                                                    [](const RunOutputFile& f) { return !f.file.is_open(); });
    ok &= first_use_from_two_threads<LastMineConfig>("LastMineConfig", lock_last_mine_config,
                                                     [](const LastMineConfig& c) { return !c.config; });
    ok &= first_use_from_two_threads<SourceStats>("SourceStats", lock_source_stats,
                                                  [](const SourceStats& s) { return s.by_id.empty(); });
    ok &= first_use_from_two_threads<IdleState>("IdleState", lock_idle_state, [](const IdleState& s) {
        return s.message.empty() && s.last_file.empty() && s.last_time.empty() && s.processed == 0;
    });
    ok &= !stop_flag().load();
    return ok;
}

// A fresh process, so every object is used here for the first time.
TEST(StateConcurrentDeathTest, FirstUseFromTwoThreadsGivesOneObject) {
    // The threadsafe style re-runs the test binary for the child instead of forking, which suits a
    // child that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit skips static destructors and exit handlers, so the exit code carries only the result
    // of all_first_uses.
    EXPECT_EXIT(std::_Exit(all_first_uses() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(StateConcurrent, SetupOnceFlagLetsOneCallerThrough) {
    std::barrier start(8);
    std::atomic<int> first{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            if (!setup_once_exchange()) ++first;
        });
    for (auto& t : threads) t.join();
    // Of eight racing callers, only one may see the flag unset; a final call must then find it
    // set.
    EXPECT_LE(first.load(), 1);  // 0 when an earlier test of this process ran the step
    EXPECT_TRUE(setup_once_exchange());
}

}  // namespace
}  // namespace lanxi
