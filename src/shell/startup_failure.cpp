/*
 * Prints the start-up failure line and ends the process at once; _exit skips destructors and stdio
 * flushing, hence the explicit flush.
 */
#include "shell/startup_failure.hpp"

#include <unistd.h>

#include <cstdio>

namespace lanxi {

namespace {

constexpr const char* STARTUP_FAILURE = "蓝汐助手启动失败";

}  // namespace

void startup_failure(const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", STARTUP_FAILURE, description.c_str());
    std::fflush(stderr);
    _exit(1);
}

}  // namespace lanxi
