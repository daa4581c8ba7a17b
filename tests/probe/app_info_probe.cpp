// Prints the reply of a command without arguments as compact JSON: app_info,
// or the command named by the first argument. The save-folder tests run copies
// of this program from folders the user cannot write; the Python tests take
// the source table from its `sources_list`.
#include "commands/dispatch.hpp"
#include "fake_desktop.hpp"
#include "mining/app_handle.hpp"
#include "platform/threads.hpp"
#include "text/json.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace {

class QuietApp : public lanxi::AppHandle {
public:
    void emit(std::string_view, std::string) override {}
    void spawn(std::function<void()> task) override { lanxi::spawn_detached(std::move(task)); }
    std::vector<lanxi::SourceResult> fetch_group(std::span<const std::string>, const std::string&) override {
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    QuietApp app;
    lanxi::testing::NoDialogs dialogs;
    lanxi::testing::NoOpener opener;
    lanxi::AppServices services{app, dialogs, opener};
    std::string out;
    lanxi::CommandCall call{argc > 1 ? argv[1] : "app_info", lanxi::Json::object(),
                            std::make_shared<lanxi::ReplyChannel>(
                                [&](const lanxi::Json& v) { out = lanxi::to_compact(v); },
                                [&](const std::string& e) { out = "rejected: " + e; })};
    // Only commands that answer in place: the reply is there when the call returns.
    if (!lanxi::run_invoke_command(services, std::move(call))) return 2;
    std::fwrite(out.data(), 1, out.size(), stdout);
    return out.empty() || out.starts_with("rejected") ? 1 : 0;
}
