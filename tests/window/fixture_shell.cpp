// The window with the test page and a few test-only commands, for the window
// tests. Every other command goes to the program's dispatcher.
#include "bootstrap/webview2_loader.hpp"
#include "commands/dispatch.hpp"
#include "mining/app_handle.hpp"
#include "shell/window_shell.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lanxi {
AssetTable fixture_asset_table();
}

namespace {

using namespace lanxi;

bool fixture_handler(AppServices& services, CommandCall call) {
    if (call.name == "test_emit") {
        // Emits `count` events {"n": i} from a worker thread.
        auto event = read_required_text(call, "event");
        if (!event) return true;
        auto count = read_required_unsigned(call, "count");
        if (!count) return true;
        AppHandle* app = &services.app;
        app->spawn([app, name = *event, n = *count] {
            for (std::uint64_t i = 0; i < n; ++i) app->emit(name, to_compact(Json{{"n", i}}));
        });
        call.reply->resolve(Json());
    } else if (call.name == "test_answer_later") {
        // Answered by a worker thread, as task commands are.
        services.app.spawn([call] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            call.reply->resolve(Json{{"echo", call.args}});
        });
    } else if (call.name == "test_throw") {
        // Throws `what`, after answering "answered" when `answer_first` is true.
        auto what = read_required_text(call, "what");
        if (!what) return true;
        if (call.args.value("answer_first", false)) call.reply->resolve("answered");
        throw std::runtime_error(*what);
    } else {
        return run_invoke_command(services, std::move(call));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto loader = ensure_webview2_loader()) load_webview2_loader(*loader);
    std::vector<std::string> args(argv, argv + argc);
    run_shell(ShellOptions{fixture_handler, fixture_asset_table(), automation_requested(args)});
}
