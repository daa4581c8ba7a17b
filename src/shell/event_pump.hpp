#pragma once
// Cross-thread delivery to the page: one queue, delivered on the main loop.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lanxi {

// Everything that must reach the page from another thread: events, and the
// replies of commands answered by tasks. Replies go at the next idle moment;
// events at most once a frame, so a fast run hands the page one batch of
// everything per frame instead of a task per event. Built on the main thread.
class Pump {
public:
    void set_view(WebKitWebView* view) { view_ = view; }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Any thread.
    void push_event(std::string_view event, std::string payload);
    void run_on_main(std::function<void()> job);

private:
    static constexpr std::chrono::milliseconds EVENT_INTERVAL{16};

    void schedule_idle_locked();
    static gboolean deliver_at_idle(gpointer data);
    static gboolean deliver_at_timer(gpointer data);
    static gboolean deliver(Pump* self);
    void send_events(const std::vector<std::pair<std::string, std::string>>& events);

    std::thread::id main_thread_ = std::this_thread::get_id();
    WebKitWebView* view_ = nullptr;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::vector<std::function<void()>> jobs_;
    bool idle_scheduled_ = false;
    bool timer_scheduled_ = false;
    std::chrono::steady_clock::time_point last_events_{};
};

}  // namespace lanxi
