#pragma once
// The watch-folder status, and a new watch-folder setting checked and stored.
#include "platform/result.hpp"
#include "text/json.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace lanxi {

class AppHandle;

inline constexpr const char* IDLE_MSG_ENABLED = "已启用，等待目录里的 txt 关键词文件";
inline constexpr const char* IDLE_MSG_DISABLED = "已关闭";

struct IdleStatus {
    bool enabled = false;
    std::string dir;
    std::uint64_t pending = 0;
    std::string last_file;
    std::string last_time;
    std::uint64_t processed = 0;
    std::string message;
};

// The setting from the file, the state's four fields, and the keyword files
// waiting now (counted afresh at every call).
IdleStatus idle_status_record();
Json idle_status_json(const IdleStatus& status);

// The reply of both commands: {dir, enabled, status}.
Json idle_status();

// Checks and stores a new setting; the reply, or the error text.
Result<Json> idle_set(bool enabled, const std::string& dir);

// A call of the window waiting for its reply. `answer` gets it; `broke` is
// called instead, inside a catch block, when building it threw.
struct IdleWaiter {
    std::function<void(const Result<Json>&)> answer;
    std::function<void()> broke;
};

// idle_status and idle_set answered off the caller's thread: the folder may be
// on a share that hangs. The calls are served in turn on one task at a time,
// spawned through `app` when none is at work; one listing serves every status
// call waiting when it starts (and the idle_set before them), so `pending` is
// still counted after each call.
void ask_idle_status(AppHandle& app, IdleWaiter waiter);
void ask_idle_set(AppHandle& app, bool enabled, std::string dir, IdleWaiter waiter);

}  // namespace lanxi
