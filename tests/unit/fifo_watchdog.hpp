#pragma once
// Code that opens a FIFO it should have left alone waits forever: a writer
// for a reader, a reader for a writer. Should that ever happen, the watchdog
// becomes the missing other end after a bound no sound test comes near, so
// the test fails instead of hanging.
#include "platform/files.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>
#include <fcntl.h>

namespace lanxi::testing {

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::filesystem::path root, std::chrono::milliseconds bound = std::chrono::minutes(2))
        : root_(std::move(root)), bound_(bound), thread_([this] { watch(); }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, bound_, [this] { return done_; })) return;
        fired_ = true;
        // Until the test ends, for every FIFO met that the next wait may be on.
        do {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (!it->is_fifo(ec)) continue;
                // A reader kept open, so that a waiting writer meets no broken
                // pipe; a writer come and gone, so that a waiting reader reads
                // the end of the file.
                readers_.emplace_back(::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
                UniqueFd passing_writer(::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            }
        } while (!changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
    }

    std::filesystem::path root_;
    std::chrono::milliseconds bound_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool fired_ = false;
    std::vector<UniqueFd> readers_;
    std::thread thread_;
};

}  // namespace lanxi::testing
