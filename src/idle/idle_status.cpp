/*
 * Builds the watch-folder status reply from the stored setting, the shared IdleState and a fresh
 * count of waiting txt files, and checks and stores new settings. Calls from the window go into
 * one process-wide queue. The first caller that finds no server at work spawns
 * serve_idle_requests. That task empties the queue in batches: a leading set request is applied
 * first, then one status build answers it and every status call behind it. If the spawn throws,
 * every queued call is broken.
 */
#include "idle/idle_status.hpp"

#include "idle/idle_config.hpp"
#include "idle/idle_files.hpp"
#include "idle/idle_state.hpp"
#include "mining/app_handle.hpp"
#include "platform/locked.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace lanxi {

namespace fs = std::filesystem;

IdleStatus idle_status_record() {
    IdleCfg cfg = load_idle_config();
    IdleStatus status;
    status.enabled = cfg.enabled;
    status.dir = cfg.dir;
    {
        // The state lock is released before the folder listing below, so a slow folder never holds
        // it.
        auto idle = lock_idle_state();
        status.last_file = idle->last_file;
        status.last_time = idle->last_time;
        status.processed = idle->processed;
        status.message = idle->message;
    }
    std::string_view folder = trim(cfg.dir);
    if (cfg.enabled && !folder.empty()) status.pending = list_txt_files(user_folder_path(folder)).size();
    return status;
}

Json idle_status_json(const IdleStatus& s) {
    return Json{{"dir", s.dir},           {"enabled", s.enabled},     {"last_file", s.last_file},
                {"last_time", s.last_time}, {"message", s.message}, {"pending", s.pending},
                {"processed", s.processed}};
}

Json idle_status() {
    // One read of the file serves the setting and the status.
    const IdleStatus status = idle_status_record();
    return Json{{"dir", status.dir}, {"enabled", status.enabled}, {"status", idle_status_json(status)}};
}

namespace {

// Checks and stores a new setting; the error text on failure.
Result<void> store_idle_setting(bool enabled, const std::string& dir) {
    // Kept as the folder it names, which the window then shows.
    const std::string folder = user_folder_path(trim(dir)).string();
    // Checks apply only when enabling; a disabling request stores whatever folder it names, even
    // an empty or missing one.
    if (enabled) {
        if (folder.empty()) return Failure{"请先选择「待使用关键词目录」"};
        if (!is_existing_folder(fs::path(folder))) return Failure{"待使用关键词目录不存在"};
    }
    if (auto written = write_idle_config(IdleCfg{enabled, folder}); !written)
        return Failure{"写入挂机配置失败：" + written.error()};
    // The message changes only after the config write succeeded.
    lock_idle_state()->message = enabled ? IDLE_MSG_ENABLED : IDLE_MSG_DISABLED;
    return {};
}

struct IdleRequest {
    std::optional<std::pair<bool, std::string>> set;  // none: a status call
    IdleWaiter waiter;
};

// The calls waiting, in order, and whether a task is serving them.
struct IdleRequests {
    std::deque<IdleRequest> waiting;
    // Set by a successful spawn and cleared by the server when it finds the queue empty, both
    // under this lock. A new request is therefore either picked up by the running server or starts
    // a new one.
    bool serving = false;
};

Locked<IdleRequests> lock_idle_requests() { return lock_process_object<IdleRequests>(); }

void broke_all(std::vector<IdleWaiter>& waiters) {
    for (IdleWaiter& w : waiters) w.broke();
}

// Until none is waiting: the next idle_set, if it comes first, then one reply
// for it and every status call after it up to the next idle_set.
void serve_idle_requests() {
    for (;;) {
        std::optional<IdleRequest> set;
        std::vector<IdleWaiter> served;
        {
            auto requests = lock_idle_requests();
            auto& waiting = requests->waiting;
            if (waiting.empty()) {
                requests->serving = false;
                return;
            }
            // Example: with the queue [status A, set S, status B], the first pass answers A alone,
            // and the next pass applies S and then answers S and B with one reply.
            if (waiting.front().set) {
                set = std::move(waiting.front());
                waiting.pop_front();
            }
            while (!waiting.empty() && !waiting.front().set) {
                served.push_back(std::move(waiting.front().waiter));
                waiting.pop_front();
            }
        }
        if (set) {
            try {
                const Result<void> stored = store_idle_setting(set->set->first, set->set->second);
                // A successful setter gets the same reply as the status calls after it; a failed
                // one gets only its error text.
                if (stored) served.insert(served.begin(), std::move(set->waiter));
                else set->waiter.answer(stored.failure());
            } catch (...) {
                // A throw while storing breaks only the setter; the status calls in this batch are
                // still answered.
                set->waiter.broke();
            }
        }
        // The set failed and no status call followed it.
        if (served.empty()) continue;
        try {
            const Result<Json> reply = idle_status();
            for (IdleWaiter& w : served) w.answer(reply);
        } catch (...) {
            broke_all(served);
        }
    }
}

void ask(AppHandle& app, IdleRequest request) {
    std::exception_ptr failed;
    std::vector<IdleWaiter> orphans;
    {
        auto requests = lock_idle_requests();
        requests->waiting.push_back(std::move(request));
        // The running server will reach this request before it clears serving.
        if (requests->serving) return;
        try {
            // The lock is held across the spawn, so the new task waits for it and then sees
            // serving already true.
            app.spawn(serve_idle_requests);
            requests->serving = true;
            return;
        } catch (...) {
            failed = std::current_exception();
            for (IdleRequest& r : requests->waiting) orphans.push_back(std::move(r.waiter));
            requests->waiting.clear();
        }
    }
    // No task to serve them: every call waiting is told, none left hanging.
    try {
        // Rethrown so that broke runs inside a catch block, as IdleWaiter requires.
        std::rethrow_exception(failed);
    } catch (...) {
        broke_all(orphans);
    }
}

}  // namespace

Result<Json> idle_set(bool enabled, const std::string& dir) {
    // Runs on the caller's thread, without the queue.
    if (Result<void> stored = store_idle_setting(enabled, dir); !stored) return stored.failure();
    return idle_status();
}

void ask_idle_status(AppHandle& app, IdleWaiter waiter) { ask(app, IdleRequest{std::nullopt, std::move(waiter)}); }

void ask_idle_set(AppHandle& app, bool enabled, std::string dir, IdleWaiter waiter) {
    ask(app, IdleRequest{std::pair{enabled, std::move(dir)}, std::move(waiter)});
}

}  // namespace lanxi
