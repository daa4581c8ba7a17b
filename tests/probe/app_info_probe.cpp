// Prints the reply of app_info as compact JSON. The save-folder tests run
// copies of this program from folders the user cannot write.
#include "commands/info_commands.hpp"
#include "fake_desktop.hpp"
#include "mining/app_handle.hpp"
#include "platform/threads.hpp"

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

int main() {
    QuietApp app;
    lanxi::testing::NoDialogs dialogs;
    lanxi::testing::NoOpener opener;
    lanxi::AppServices services{app, dialogs, opener};
    std::string out;
    lanxi::CommandCall call{"app_info", lanxi::Json::object(),
                            std::make_shared<lanxi::ReplyChannel>(
                                [&](const lanxi::Json& v) { out = lanxi::to_compact(v); },
                                [&](const std::string& e) { out = "rejected: " + e; })};
    lanxi::answer(*call.reply, lanxi::cmd_app_info(call, services));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return out.empty() || out.starts_with("rejected") ? 1 : 0;
}
