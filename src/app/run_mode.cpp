/*
 * Picks the run mode from the arguments: --dllcheck anywhere wins, then the first argument
 * starting with --srccheck, else the window.
 */
#include "app/run_mode.hpp"

#include "text/text.hpp"

#include <string_view>

namespace lanxi {

RunMode choose_run_mode(const std::vector<std::string>& args) {
    constexpr std::string_view dllcheck = "--dllcheck";
    constexpr std::string_view srccheck = "--srccheck";

    for (const auto& arg : args)
        if (arg == dllcheck) return RunMode{RunModeKind::dllcheck, {}};

    for (const auto& arg : args) {
        // A prefix match, so --srccheck, --srccheck=word and even --srccheckx all select srccheck;
        // a missing or blank keyword falls back to the default.
        if (!std::string_view(arg).starts_with(srccheck)) continue;
        std::string keyword;
        if (auto eq = arg.find('='); eq != std::string::npos)
            keyword = std::string(trim(decode_utf8(std::string_view(arg).substr(eq + 1))));
        if (keyword.empty()) keyword = SRCCHECK_DEFAULT_KEYWORD;
        return RunMode{RunModeKind::srccheck, keyword};
    }
    return RunMode{RunModeKind::window, {}};
}

}  // namespace lanxi
