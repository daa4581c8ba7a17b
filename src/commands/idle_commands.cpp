/*
 * Turns the two watch-folder commands into requests to the app. Each request carries an IdleWaiter
 * built from the call's reply channel, and the task that serves the request answers the call
 * through it.
 */
#include "commands/idle_commands.hpp"

#include "idle/idle_status.hpp"
#include "mining/app_handle.hpp"

namespace lanxi {

namespace {

// Answers the call from the task that serves it.
IdleWaiter waiter_for(const CommandCall& call) {
    // Each callback captures its own copy of the shared reply pointer, and the name by value, so
    // both outlive the call object.
    return IdleWaiter{[reply = call.reply](const Result<Json>& outcome) { answer(*reply, outcome); },
                      [reply = call.reply, name = call.name] { answer_exception(*reply, name); }};
}

}  // namespace

void cmd_idle_set(CommandCall& call, AppServices& services) {
    auto enabled = take_arg<bool>(call, "enabled");
    if (!enabled) return;
    auto dir = take_arg<std::string>(call, "dir");
    if (!dir) return;
    ask_idle_set(services.app, *enabled, std::move(*dir), waiter_for(call));
}

void cmd_idle_status(CommandCall& call, AppServices& services) { ask_idle_status(services.app, waiter_for(call)); }

}  // namespace lanxi
