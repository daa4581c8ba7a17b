#pragma once
// The choice among the three run modes from the argument list.
#include <string>
#include <vector>

namespace lanxi {

inline constexpr const char* SRCCHECK_DEFAULT_KEYWORD = "抖音";

enum class RunModeKind { dllcheck, srccheck, window };

struct RunMode {
    RunModeKind kind = RunModeKind::window;
    std::string keyword;  // srccheck only: trimmed, never blank
};

// `args` is the whole argument list, element 0 (the program's path) included.
// Arguments that are not valid UTF-8 are decoded with U+FFFD in their place.
RunMode choose_run_mode(const std::vector<std::string>& args);

}  // namespace lanxi
