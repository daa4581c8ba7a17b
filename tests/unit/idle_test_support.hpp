#pragma once
// Shared by the keyword-file, picker and watch-folder tests: a temporary
// folder that is also APPDATA, file helpers, fake dialogs and a command runner.
#include "commands/command.hpp"
#include "idle/idle_state.hpp"
#include "mining_fake_app.hpp"
#include "platform/desktop.hpp"
#include "text/json.hpp"

#include "fake_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace lanxi::testing {

namespace fs = std::filesystem;

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names in a folder, sorted; "" entries never occur.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().native());
    std::sort(out.begin(), out.end());
    return out;
}

// An engine test (own APPDATA, no run active, empty mining state) with a
// watch folder and a scratch folder of its own, and the watch-folder state emptied.
class TempFolderTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directory(watch_);
        *lock_idle_state() = IdleState{};
    }
    const fs::path& root() const { return temp_.path(); }
    fs::path data_dir() const { return data_folder(); }

private:
    TempFolder temp_;

protected:
    const fs::path watch_ = temp_.path() / "watch";  // an empty folder for watch-folder tests
};

// How long a test waits for something that takes milliseconds when all is
// well: far above what a loaded machine or a sanitizer build needs.
inline constexpr std::chrono::seconds WAIT_LIMIT{60};

// Polls `done` every few milliseconds for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = WAIT_LIMIT) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a command body; gives its compact reply, or "rejected: <text>".
inline std::string run_command(InPlaceBody body, Json args, Dialogs& dialogs,
                               DesktopOpener& opener, const std::string& name = "cmd") {
    std::string answer;
    CommandCall call{name, std::move(args),
                     std::make_shared<ReplyChannel>([&](const Json& v) { answer = to_compact(v); },
                                                    [&](const std::string& t) { answer = "rejected: " + t; })};
    FakeApp app;
    AppServices services{app, dialogs, opener};
    lanxi::answer(*call.reply, body(call, services));
    EXPECT_TRUE(call.reply->answered()) << name;
    return answer;
}

// Runs a body that answers from the task it starts; waits for the answer.
inline std::string run_task_command(TaskBody body, Json args, const std::string& name = "cmd") {
    auto answer = std::make_shared<std::promise<std::string>>();
    CommandCall call{name, std::move(args),
                     std::make_shared<ReplyChannel>([answer](const Json& v) { answer->set_value(to_compact(v)); },
                                                    [answer](const std::string& t) {
                                                        answer->set_value("rejected: " + t);
                                                    })};
    std::future<std::string> reply = answer->get_future();
    FakeApp app;
    NoDialogs dialogs;
    NoOpener opener;
    AppServices services{app, dialogs, opener};
    body(call, services);
    if (reply.wait_for(WAIT_LIMIT) != std::future_status::ready) return "no answer";
    return reply.get();
}

inline std::string run_command(InPlaceBody body, Json args, Dialogs& dialogs,
                               const std::string& name = "cmd") {
    NoOpener opener;
    return run_command(body, std::move(args), dialogs, opener, name);
}

}  // namespace lanxi::testing
