#pragma once
// Shared by the keyword-file, picker and watch-folder tests: a temporary
// folder that is also APPDATA, file helpers and a scripted application handle.
#include "main/command.hpp"
#include "main/state.hpp"
#include "platform/desktop.hpp"
#include "text/json.hpp"
#include "platform/app_handle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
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

// A fresh temporary folder per test, with APPDATA and a watch folder inside it and the
// watch-folder and last-configuration state emptied.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lanxi-idle-XXXXXX").native();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        appdata_ = root_ / "appdata";
        watch_ = root_ / "watch";
        fs::create_directory(watch_);
        ::setenv("APPDATA", appdata_.c_str(), 1);
        *lock_idle_state() = IdleState{};
        lock_last_mine_config()->config.reset();
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path data_dir() const { return appdata_ / "MorvaLanxi"; }

    fs::path watch_;  // an empty folder for watch-folder tests

private:
    fs::path root_;
    fs::path appdata_;
};

// Polls `done` every few milliseconds for up to `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An application handle without network or window: every source answers the
// scripted words for a keyword (none by default), events are recorded, and a
// gate can hold every request until it is opened.
class ScriptedApp : public AppHandle {
public:
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(m_);
        events_.emplace_back(std::string(event), std::move(payload_json));
    }

    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        std::unique_lock lock(m_);
        asked_.push_back(keyword);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
        std::vector<SourceResult> out;
        auto it = words_.find(keyword);
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back(SourceResult{it == words_.end() ? std::vector<std::string>{} : it->second, std::nullopt});
        return out;
    }

    void script(const std::string& keyword, std::vector<std::string> words) {
        std::lock_guard lock(m_);
        words_[keyword] = std::move(words);
    }
    void close_gate() {
        std::lock_guard lock(m_);
        open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(m_);
        open_ = true;
        changed_.notify_all();
    }
    // Blocks until a request waits at the closed gate.
    void wait_for_request() {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(m_);
        return asked_;
    }
    std::vector<std::string> event_names() const {
        std::lock_guard lock(m_);
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.first);
        return out;
    }
    std::size_t count_events(const std::string& name) const {
        std::lock_guard lock(m_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const auto& e) { return e.first == name; }));
    }
    void reset() {
        std::lock_guard lock(m_);
        events_.clear();
        asked_.clear();
        words_.clear();
        open_ = true;
    }

private:
    mutable std::mutex m_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<std::string> asked_;
    std::map<std::string, std::vector<std::string>> words_;
    bool open_ = true;
    int waiting_ = 0;
};

// One per process and never destroyed: a finished run's task may still be
// sending its last event when a test ends.
inline ScriptedApp& scripted_app() {
    static ScriptedApp* app = new ScriptedApp();
    return *app;
}

class NoDialogs : public Dialogs {
public:
    std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
    std::optional<std::string> choose_file(const std::string&, const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

class NoOpener : public DesktopOpener {
public:
    bool open_uri(const std::string&) override { return false; }
    bool open_path(const std::string&) override { return false; }
};

// Runs a command body; gives its compact reply, or "rejected: <text>".
inline std::string run_command(void (*body)(CommandCall&, AppServices&), Json args, Dialogs& dialogs,
                               const std::string& name = "cmd") {
    std::string answer;
    CommandCall call{name, std::move(args),
                     std::make_shared<ReplyChannel>([&](const Json& v) { answer = to_compact(v); },
                                                    [&](const std::string& t) { answer = "rejected: " + t; })};
    NoOpener opener;
    AppServices services{scripted_app(), dialogs, opener};
    body(call, services);
    EXPECT_TRUE(call.reply->answered()) << name;
    return answer;
}

}  // namespace lanxi::testing
