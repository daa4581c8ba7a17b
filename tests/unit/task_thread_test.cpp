#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace lanxi {
namespace {

// A task that throws ends its own thread only: the process goes on, and the
// exception is told on stderr. In a child, whose stderr is read back here
// until the task's line has come.
TEST(TaskThreadDeathTest, AnExceptionEndsTheTaskNotTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int told[2];
            if (::pipe(told) != 0) std::_Exit(2);
            const int stderr_copy = ::dup(2);
            ::dup2(told[1], 2);
            spawn_detached([] { throw std::runtime_error("task broke"); });
            std::string line;
            char c;
            while (line.find("task broke") == std::string::npos && ::read(told[0], &c, 1) == 1)
                line = c == '\n' ? std::string() : line + c;
            ::dup2(stderr_copy, 2);
            std::fprintf(stderr, "%s\n", line.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "task broke");
}

}  // namespace
}  // namespace lanxi
