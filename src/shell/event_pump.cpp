#include "shell/event_pump.hpp"

#include "platform/result.hpp"
#include "shell/gobject_ptr.hpp"
#include "text/json.hpp"

#include <cstdio>
#include <exception>

namespace lanxi {

namespace {

// The pump runs inside GLib's loop: whatever a delivery or a job throws stops
// here, is told on standard error, and the jobs after it still run.
template <class Work>
void run_guarded(const char* what, Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        std::fprintf(stderr, "lanxi: %s failed: %s\n", what, current_exception_text().c_str());
    }
}

}  // namespace

void Pump::push_event(std::string_view event, std::string payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    if (idle_scheduled_ || timer_scheduled_) return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        EVENT_INTERVAL - (std::chrono::steady_clock::now() - last_events_));
    if (wait.count() <= 0) {
        schedule_idle_locked();
        return;
    }
    timer_scheduled_ = true;
    g_timeout_add(static_cast<guint>(wait.count()), &Pump::deliver_at_timer, this);
}

void Pump::run_on_main(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    schedule_idle_locked();
}

void Pump::schedule_idle_locked() {
    if (idle_scheduled_) return;
    idle_scheduled_ = true;
    g_idle_add(&Pump::deliver_at_idle, this);
}

gboolean Pump::deliver_at_idle(gpointer data) {
    auto* self = static_cast<Pump*>(data);
    {
        std::lock_guard lock(self->mutex_);
        self->idle_scheduled_ = false;
    }
    return deliver(self);
}

gboolean Pump::deliver_at_timer(gpointer data) {
    auto* self = static_cast<Pump*>(data);
    {
        std::lock_guard lock(self->mutex_);
        self->timer_scheduled_ = false;
    }
    return deliver(self);
}

gboolean Pump::deliver(Pump* self) {
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<std::function<void()>> jobs;
    {
        std::lock_guard lock(self->mutex_);
        events.swap(self->events_);
        jobs.swap(self->jobs_);
        if (!events.empty()) self->last_events_ = std::chrono::steady_clock::now();
    }
    if (!events.empty() && self->view_) run_guarded("event delivery", [&] { self->send_events(events); });
    for (auto& job : jobs) run_guarded("reply job", job);
    return G_SOURCE_REMOVE;
}

void Pump::send_events(const std::vector<std::pair<std::string, std::string>>& events) {
    // The events go as one JSON text, an argument of a function whose
    // body never changes: the page's JSON parser reads a large batch
    // far faster than the script compiler would read it as a literal,
    // and no script text of its own is compiled (and cached) per
    // delivery.
    std::string batch = "[";
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i) batch += ',';
        batch += '[';
        batch += to_compact(Json(events[i].first));
        batch += ',';
        batch += events[i].second;
        batch += ']';
    }
    batch += ']';
    // payloads are written as valid UTF-8; a string argument must be
    if (!g_utf8_validate(batch.data(), static_cast<gssize>(batch.size()), nullptr)) {
        GCharPtr valid(g_utf8_make_valid(batch.data(), static_cast<gssize>(batch.size())));
        batch = valid.get();
    }
    GVariant* entry = g_variant_new_dict_entry(g_variant_new_string("batch"),
                                               g_variant_new_variant(g_variant_new_string(batch.c_str())));
    // WebKit reads the arguments without taking them over: a floating
    // value (and the serialised copy of the batch it makes) would never
    // be freed, so the pump owns it and drops it after the call.
    GVariantPtr arguments(g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("{sv}"), &entry, 1)));
    static constexpr std::string_view body =
        "if (window.__lanxi_deliver) window.__lanxi_deliver(JSON.parse(batch));";
    webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                   arguments.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace lanxi
