// The stand-ins: defined in the test program, they come before the C
// library's for every caller, the code under test and the libraries alike,
// and hand each call on to the next definition (the C library's, or a
// sanitizer's) unless an armed fault matches it.
#include "failing_calls.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2
#include <csignal>
#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi::testing {
namespace {

struct Armed {
    FileCall call;
    std::string folder;
    int err;
};

std::atomic<bool> any_armed{false};
std::mutex armed_mutex;
std::vector<Armed> armed;

template <class F>
F next_definition(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// What a descriptor names: the folder of an unnamed file too ("<folder>/#123 (deleted)").
std::string path_of(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The errno that `call` on `path` fails with, 0 when it goes through.
int fault_of(FileCall call, const std::string& path) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    for (const Armed& a : armed) {
        if (a.call != call || (path != a.folder && !path.starts_with(a.folder + "/"))) continue;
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

}  // namespace

CallFault::CallFault(FileCall call, const std::filesystem::path& folder, int err) : call_(call) {
    std::lock_guard<std::mutex> lock(armed_mutex);
    for (const Armed& a : armed)
        if (a.call == call) throw std::logic_error("one fault of a call at a time");
    armed.push_back(Armed{call, std::filesystem::weakly_canonical(folder).native(), err});
    any_armed.store(true, std::memory_order_release);
}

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

extern "C" int close(int fd) {
    static const auto real = lanxi::testing::next_definition<int (*)(int)>("close");
    const int err = lanxi::testing::fault_of_fd(FileCall::close, fd);
    const int rc = real(fd);
    if (err == 0) return rc;
    errno = err;
    return -1;
}

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = lanxi::testing::next_definition<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_TMPFILE) == O_TMPFILE && lanxi::testing::any_armed.load(std::memory_order_acquire)) {
        if (const int err = lanxi::testing::fault_of(FileCall::open_unnamed, path)) {
            errno = err;
            return -1;
        }
    }
    return real(path, flags, mode);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) noexcept {
    static const auto real = lanxi::testing::next_definition<int (*)(int, const char*, int, const char*, int)>("linkat");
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
    static const auto real =
        lanxi::testing::next_definition<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if ((flags & RENAME_NOREPLACE) != 0) {
        if (const int err = lanxi::testing::fault_of_path(FileCall::rename_exclusive, from)) {
            errno = err;
            return -1;
        }
    }
    return real(from_dir, from, to_dir, to, flags);
}
