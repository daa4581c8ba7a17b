#include "shell/event_pump.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lanxi {
namespace {

// The pump's jobs answer page calls from inside GLib's loop: one that throws
// must neither leave the loop nor keep the answers queued after it.
TEST(EventPump, AJobThatThrowsStaysInThePumpAndTheJobsAfterItStillRun) {
    Pump pump;
    std::vector<std::string> ran;
    pump.run_on_main([&] {
        ran.push_back("first");
        throw std::runtime_error("a broken invariant");
    });
    pump.run_on_main([&] {
        ran.push_back("second");
        throw 7;
    });
    pump.run_on_main([&] { ran.push_back("third"); });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));

    // The pump goes on taking jobs.
    pump.run_on_main([&] { ran.push_back("later"); });
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(ran.back(), "later");
}

}  // namespace
}  // namespace lanxi
