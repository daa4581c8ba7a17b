/*
 * Runs a callable on its own detached POSIX thread with an 8 MiB stack. spawn_detached boxes the
 * function on the heap and hands the raw pointer to run_task, which takes ownership back, runs it,
 * and reports any exception on standard error.
 */
#include "platform/threads.hpp"

#include "platform/result.hpp"

#include <cstdio>
#include <memory>
#include <pthread.h>
#include <stdexcept>

namespace lanxi {

namespace {

constexpr std::size_t TASK_STACK_BYTES = 8u * 1024u * 1024u;

void* run_task(void* arg) {
    // Adopting the box first frees it whether the task returns or throws.
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
    try {
        (*task)();
    } catch (...) {
        // Past here it would end the whole program, the window with it.
        std::fprintf(stderr, "a task ended with an exception: %s\n", current_exception_text().c_str());
    }
    return nullptr;
}

}  // namespace

void spawn_detached(std::function<void()> task) {
    auto boxed = std::make_unique<std::function<void()>>(std::move(task));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, TASK_STACK_BYTES);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_task, boxed.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start a task thread");
    // Released only after pthread_create succeeded; when it fails, the throw leaves the box owned
    // here, and it is freed.
    boxed.release();  // owned by the thread now
}

}  // namespace lanxi
