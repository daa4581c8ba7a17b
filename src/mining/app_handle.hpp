#pragma once
// What the engine needs from the application around it. The window provides
// one; tests provide fakes, so the engine runs headless.
#include "platform/folders.hpp"
#include "sources/source_result.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends a named event with its JSON payload (already serialised) to the
    // page. Callable from any thread; never blocks on the page. A run's end
    // calls it while holding MineState, so it must never wait for MineState.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // Starts a detached task on a thread of its own.
    virtual void spawn(std::function<void()> task) = 0;

    // Asks a group of sources at once; results in the order of `ids`.
    virtual std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) = 0;

    // The wall-clock time that names a run's output file.
    virtual LocalTime local_time() { return local_time_now(); }
};

}  // namespace lanxi
