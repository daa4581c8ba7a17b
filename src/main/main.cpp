// Entry of the program: put the web-view loader in place, then run one mode.
#include "main/run_mode.hpp"
#include "sources/srccheck.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints which mode is missing on stderr and gives exit status 2, so a caller can tell an unbuilt
// mode from the 0 of a finished check.
int not_built(const char* mode) {
    std::fprintf(stderr, "lanxi: the %s mode is not built yet\n", mode);
    return 2;
}

// Copies argv into strings and lets choose_run_mode pick the mode; only srccheck does work here,
// returning 0 once run_srccheck returns.
int program_main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    lanxi::RunMode mode = lanxi::choose_run_mode(args);
    switch (mode.kind) {
        case lanxi::RunModeKind::dllcheck:
            return not_built("--dllcheck");
        case lanxi::RunModeKind::srccheck:
            lanxi::run_srccheck(mode.keyword);
            return 0;
        case lanxi::RunModeKind::window:
            return not_built("window");
    }
    // Reached only when mode.kind holds a value that no case names.
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return program_main(argc, argv); }
