#include "platform/threads.hpp"

#include <memory>
#include <pthread.h>
#include <stdexcept>

namespace lanxi {

namespace {

constexpr std::size_t TASK_STACK_BYTES = 8u * 1024u * 1024u;

void* run_task(void* arg) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
    (*task)();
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
    boxed.release();  // owned by the thread now
}

}  // namespace lanxi
