// Entry of the program: put the web-view loader in place, then run one mode.
#include "app/run_mode.hpp"
#include "bootstrap/webview2_loader.hpp"
#include "shell/window_shell.hpp"
#include "sources/srccheck.hpp"

#include <csignal>
#include <string>
#include <vector>

namespace {

int program_main(int argc, char** argv) {
    // A report printed into a closed pipe, or a write past a file-size limit
    // (ulimit -f), must not kill the program: the write fails instead, and
    // says why.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    if (auto loader = lanxi::ensure_webview2_loader()) lanxi::load_webview2_loader(*loader);

    std::vector<std::string> args(argv, argv + argc);
    lanxi::RunMode mode = lanxi::choose_run_mode(args);
    switch (mode.kind) {
        case lanxi::RunModeKind::dllcheck:
            lanxi::run_dllcheck();
            return 0;
        case lanxi::RunModeKind::srccheck:
            lanxi::run_srccheck(mode.keyword);
            return 0;
        case lanxi::RunModeKind::window:
            lanxi::run_window_shell(args);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return program_main(argc, argv); }
