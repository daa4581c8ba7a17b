/*
 * Starts the window mode. The application context is built on a dedicated thread with an 8 MiB
 * stack, then GTK is initialised, the one Shell is made, the window is created, the setup step
 * runs and the GTK loop takes over. Every failure and the normal end go through _exit, so no
 * static or process-wide destructor runs.
 */
#include "shell/window_shell.hpp"

#include "commands/dispatch.hpp"
#include "platform/result.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"
#include "shell/startup_failure.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace lanxi {

namespace {

constexpr std::size_t STARTUP_STACK_BYTES = 8u * 1024u * 1024u;

// ---- the application context, built on a thread with a large stack ----

struct StartupJob {
    std::optional<AssetTable> assets;
    std::optional<AppContext> context;
    std::string error;
};

// Catches everything, since an exception leaving a thread's start routine would call
// std::terminate.
void* run_startup_job(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    try {
        job->context.emplace(build_app_context(std::move(*job->assets)));
    } catch (...) {
        job->error = current_exception_text();
    }
    return nullptr;
}

AppContext build_context_on_startup_thread(AssetTable assets) {
    StartupJob job;
    job.assets.emplace(std::move(assets));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, STARTUP_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_startup_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        _exit(1);
    }
    // Joined at once, so the job living on this stack stays valid for the whole run of the thread.
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "%s\n", job.error.c_str());
        _exit(1);
    }
    return std::move(*job.context);
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program name.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--automation") return true;
    return false;
}

void run_shell(ShellOptions options) {
    AppContext context = build_context_on_startup_thread(std::move(options.assets));
    if (!gtk_init_check(nullptr, nullptr)) startup_failure("无法连接到图形界面（DISPLAY）");
    // One per process; the process ends without destroying it.
    static std::optional<Shell> shell;
    shell.emplace(std::move(options.handler), options.automation, std::move(context));
    create_main_window(*shell);
    // Runs once the window exists; gtk_main then returns only after the window's destroy signal
    // quits it.
    on_setup(shell->app);
    gtk_main();
    // Detached tasks may still use process-wide objects: no destructors run.
    std::fflush(stdout);
    _exit(0);
}

void run_window_shell(const std::vector<std::string>& args) {
    run_shell(ShellOptions{run_invoke_command, web_asset_table(), automation_requested(args)});
}

}  // namespace lanxi
