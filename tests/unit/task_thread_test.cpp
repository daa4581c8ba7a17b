#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace lanxi {
namespace {

// The threads of this process, from /proc.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int n = 0;
            status >> n;
            return n;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// A task that throws ends its own thread only: the process goes on, and the
// exception is told on stderr. In a child, whose threads are all its own.
TEST(TaskThreadDeathTest, AnExceptionEndsTheTaskNotTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int before = thread_count();
            spawn_detached([] { throw std::runtime_error("task broke"); });
            // The task's thread is gone once it has been handled; the bound
            // only matters when it never goes.
            for (int i = 0; i < 12000 && thread_count() != before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::_Exit(thread_count() == before ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "task broke");
}

}  // namespace
}  // namespace lanxi
