// The stand-ins: defined in the test program, they come before the C
// library's for every caller, the code under test and the libraries alike,
// and hand each call on to the next definition (the C library's, or a
// sanitizer's) unless an armed fault matches it.
#include "failing_calls.hpp"

#include <dlfcn.h>
#include <sys/types.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi::testing {
namespace {

// One armed error for a FileCall. folder is weakly canonical. An err of 0 kills the process
// instead of failing the call.
struct Armed {
    FileCall call;
    std::string folder;
    int err;
};

// Lets each wrapped call skip the mutex and the /proc lookup while nothing is armed. CallFault
// stores it while holding armed_mutex.
std::atomic<bool> any_armed{false};
std::mutex armed_mutex;
std::vector<Armed> armed;

template <class F>
F next_definition(const char* name) {
    // RTLD_NEXT looks only past this object in lookup order, so a wrapper reaches the next
    // definition of its name and never itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// What a descriptor names: the folder of an unnamed file too ("<folder>/#123 (deleted)").
std::string path_of(int fd) {
    // readlink writes no terminating NUL, so the string is cut at the returned length. Failure
    // gives an empty path, which matches no non-empty folder.
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool in_folder(const std::string& path, const std::string& folder) {
    // The added "/" keeps a folder /a from matching a sibling such as /ab.
    return path == folder || path.starts_with(folder + "/");
}

// The errno that `call` on `path` fails with, 0 when it goes through.
int fault_of(FileCall call, const std::string& path) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    for (const Armed& a : armed) {
        if (a.call != call || !in_folder(path, a.folder)) continue;
        // SIGKILL cannot be caught, so the process dies inside the call with no cleanup. This is
        // how tests make a save die half-way.
        if (a.err == 0) ::kill(::getpid(), SIGKILL);
        return a.err;
    }
    return 0;
}

int fault_of_path(FileCall call, const char* path) {
    return any_armed.load(std::memory_order_acquire) ? fault_of(call, path) : 0;
}

int fault_of_fd(FileCall call, int fd) {
    return any_armed.load(std::memory_order_acquire) ? fault_of(call, path_of(fd)) : 0;
}

struct ArmedWrite {
    std::string folder;
    std::size_t room;
    int err;
    std::function<void()> meanwhile;
    bool full = false;  // the short write went in: the next one fails
};

std::atomic<bool> write_armed{false};
std::optional<ArmedWrite> armed_write;  // under armed_mutex
thread_local bool in_meanwhile = false;

// What of a write of `count` bytes to `path` goes in: the bytes let through,
// or the errno it fails with; the other program's turn when it comes now.
struct WriteTurn {
    std::size_t allowed;
    int err = 0;
    std::function<void()> meanwhile;
};

// Example with room 10: a write of 4 goes through whole and leaves room 6. A write of 8 is cut to
// 6, takes meanwhile and sets full. The next write gets err, and the reset lets later writes pass.
// If room is already 0 when a write overflows, that write fails at once.
WriteTurn write_turn(const std::string& path, std::size_t count) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    if (!armed_write || !in_folder(path, armed_write->folder)) return {count, 0, {}};
    ArmedWrite& a = *armed_write;
    if (a.full) {
        const int err = a.err;
        armed_write.reset();  // spent: space is free again
        return {0, err, {}};
    }
    if (count <= a.room) {
        a.room -= count;
        return {count, 0, {}};
    }
    // meanwhile is moved out, so it is handed to at most one caller.
    WriteTurn turn{a.room, 0, std::move(a.meanwhile)};
    if (a.room == 0) {
        turn.err = a.err;
        armed_write.reset();
    } else {
        a.room = 0;
        a.full = true;
    }
    return turn;
}

struct Gate {
    std::string folder;
    bool open = false;
    std::size_t opens = 0;
    std::size_t waiting = 0;
};

std::atomic<bool> gate_armed{false};
std::mutex gate_mutex;
std::condition_variable gate_changed;
std::optional<Gate> gate;  // under gate_mutex

// The size check keeps a lone "/".
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Waits while the gate is shut on `path`.
void pass_gate(const char* path) {
    // The normalized path must equal the gate folder exactly, so only opens of the folder itself
    // wait, not opens of files inside it. opens counts every arrival and waiting counts callers
    // parked here.
    if (!gate_armed.load(std::memory_order_acquire) || path == nullptr) return;
    const std::string named = without_trailing_slash(std::filesystem::path(path).lexically_normal().native());
    std::unique_lock<std::mutex> lock(gate_mutex);
    if (!gate || gate->folder != named) return;
    ++gate->opens;
    ++gate->waiting;
    gate_changed.notify_all();
    gate_changed.wait(lock, [] { return !gate || gate->open; });
    // The gate can only be gone if it is reset while callers wait, so this check guards the
    // decrement.
    if (gate) --gate->waiting;
    gate_changed.notify_all();
}

}  // namespace

OpenGate::OpenGate(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(gate_mutex);
    // A second gate throws instead of replacing the one that callers may be waiting on.
    if (gate) throw std::logic_error("one gate at a time");
    gate = Gate{without_trailing_slash(folder.lexically_normal().native())};
    gate_armed.store(true, std::memory_order_release);
}

// Opens the gate, waits until every parked caller has left, and only then removes it and disarms.
// Calls that arrive afterwards skip the gate.
OpenGate::~OpenGate() {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate->open = true;
    gate_changed.notify_all();
    // No call may still be inside the gate once it is gone.
    gate_changed.wait(lock, [] { return gate->waiting == 0; });
    gate.reset();
    gate_armed.store(false, std::memory_order_release);
}

// Opens the gate but keeps it in place. Later arrivals pass straight through and are still counted
// in opens.
void OpenGate::release() {
    std::lock_guard<std::mutex> lock(gate_mutex);
    gate->open = true;
    gate_changed.notify_all();
}

std::size_t OpenGate::opens() const {
    std::lock_guard<std::mutex> lock(gate_mutex);
    return gate->opens;
}

std::size_t OpenGate::waiting() const {
    std::lock_guard<std::mutex> lock(gate_mutex);
    return gate->waiting;
}

// The folder is made weakly canonical because writes are matched against /proc descriptor links,
// which name resolved paths.
WriteFault::WriteFault(const std::filesystem::path& folder, std::size_t room, int err,
                       std::function<void()> meanwhile) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    if (armed_write) throw std::logic_error("one write fault at a time");
    armed_write = ArmedWrite{std::filesystem::weakly_canonical(folder).native(), room, err, std::move(meanwhile)};
    write_armed.store(true, std::memory_order_release);
}

WriteFault::~WriteFault() {
    std::lock_guard<std::mutex> lock(armed_mutex);
    write_armed.store(false, std::memory_order_release);
    armed_write.reset();
}

// At most one armed error per FileCall; a duplicate throws.
CallFault::CallFault(FileCall call, const std::filesystem::path& folder, int err) : call_(call) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    for (const Armed& a : armed)
        if (a.call == call) throw std::logic_error("one fault of a call at a time");
    armed.push_back(Armed{call, std::filesystem::weakly_canonical(folder).native(), err});
    any_armed.store(true, std::memory_order_release);
}

// Removes only this call's entry, so errors armed for other calls stay in force. any_armed is
// recomputed to match.
CallFault::~CallFault() {
    std::lock_guard<std::mutex> lock(armed_mutex);
    std::erase_if(armed, [this](const Armed& a) { return a.call == call_; });
    any_armed.store(!armed.empty(), std::memory_order_release);
}

}  // namespace lanxi::testing

using lanxi::testing::FileCall;

extern "C" int fsync(int fd) {
    static const auto real = lanxi::testing::next_definition<int (*)(int)>("fsync");
    if (const int err = lanxi::testing::fault_of_fd(FileCall::fsync, fd)) {
        errno = err;
        return -1;
    }
    return real(fd);
}

// The descriptor's path is looked up before closing, while its /proc link still exists. The real
// close always runs, so the descriptor is released even when an armed errno is reported.
extern "C" int close(int fd) {
    static const auto real = lanxi::testing::next_definition<int (*)(int)>("close");
    const int err = lanxi::testing::fault_of_fd(FileCall::close, fd);
    const int rc = real(fd);
    if (err == 0) return rc;
    errno = err;
    return -1;
}

// The mode an open passes on: given only when it may create a file.
static mode_t mode_argument(int flags, va_list args) {
    if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
    return va_arg(args, mode_t);
}

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = lanxi::testing::next_definition<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    // The gate comes first. For O_TMPFILE, path is the folder the unnamed file is made in, and
    // that folder is what open_unnamed is matched against.
    lanxi::testing::pass_gate(path);
    if ((flags & O_TMPFILE) == O_TMPFILE && lanxi::testing::any_armed.load(std::memory_order_acquire)) {
        if (const int err = lanxi::testing::fault_of(FileCall::open_unnamed, path)) {
            errno = err;
            return -1;
        }
    }
    return real(path, flags, mode);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto real = lanxi::testing::next_definition<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    // Only absolute paths, or paths taken from the working folder, are compared with the gate
    // folder.
    if (dir == AT_FDCWD || path[0] == '/') lanxi::testing::pass_gate(path);
    return real(dir, path, flags, mode);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
    static const auto real = lanxi::testing::next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
    // Only links made from /proc/self/fd/, which name an unnamed file, are checked, and they are
    // matched on the destination path.
    if (std::string_view(from).starts_with("/proc/self/fd/")) {
        if (const int err = lanxi::testing::fault_of_path(FileCall::link_through_proc, to)) {
            errno = err;
            return -1;
        }
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path) noexcept {
    static const auto real = lanxi::testing::next_definition<int (*)(const char*)>("unlink");
    if (const int err = lanxi::testing::fault_of_path(FileCall::unlink, path)) {
        errno = err;
        return -1;
    }
    return real(path);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = lanxi::testing::next_definition<Real>("renameat2");
    // Only renames whose source is resolved from the working folder are checked. A canonical
    // lookup that fails leaves an empty path, which matches no armed folder.
    if (from_dir == AT_FDCWD && lanxi::testing::any_armed.load(std::memory_order_acquire)) {
        std::error_code ec;
        const std::string path = std::filesystem::weakly_canonical(from, ec).native();
        if (const int err = lanxi::testing::fault_of(FileCall::rename, path)) {
            errno = err;
            return -1;
        }
    }
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    static const auto real = lanxi::testing::next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    // in_meanwhile is per thread, so writes made by the meanwhile callback on this thread go
    // straight through. They use no room and do not reenter write_turn.
    if (!lanxi::testing::write_armed.load(std::memory_order_acquire) || lanxi::testing::in_meanwhile)
        return real(fd, buf, count);
    // write_turn has released armed_mutex by the time meanwhile runs, so the callback may itself
    // do file calls. A cut write returns fewer bytes than asked, and the caller's next write then
    // hits the armed error.
    lanxi::testing::WriteTurn turn = lanxi::testing::write_turn(lanxi::testing::path_of(fd), count);
    if (turn.meanwhile) {
        lanxi::testing::in_meanwhile = true;
        turn.meanwhile();
        lanxi::testing::in_meanwhile = false;
    }
    if (turn.err != 0) {
        errno = turn.err;
        return -1;
    }
    return real(fd, buf, turn.allowed);
}
