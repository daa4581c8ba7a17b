#pragma once
// Process-wide records: each behind a mutex of its own, made on first use and
// never destroyed.
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace lanxi {

// Sole access to one object while the guard lives.
template <class T>
class Locked {
public:
    Locked(T& value, std::mutex& m) : lock_(m), value_(&value) {}
    Locked(T& value, std::unique_lock<std::mutex> held) : lock_(std::move(held)), value_(&value) {}
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

// Made on first use, even when two threads get there at once (a function-local
// static), and never destroyed: detached tasks may still hold it while the
// process exits.
template <class T>
class Immortal {
public:
    Immortal() { ::new (static_cast<void*>(storage_)) T(); }
    ~Immortal() = default;
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <class T>
struct Guarded {
    T value;
    std::mutex mutex;
};

// The one process-wide `T`, locked. Each record's owner wraps this in a named
// function, so that every use of the record goes through that one.
template <class T>
Guarded<T>& process_object() {
    static Immortal<Guarded<T>> object;
    return object.get();
}

template <class T>
Locked<T> lock_process_object() {
    Guarded<T>& g = process_object<T>();
    return Locked<T>(g.value, g.mutex);
}

// The same, only when nobody holds it at this moment; none otherwise.
template <class T>
std::optional<Locked<T>> try_lock_process_object() {
    Guarded<T>& g = process_object<T>();
    std::unique_lock<std::mutex> lock(g.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Locked<T>(g.value, std::move(lock));
}

}  // namespace lanxi
