#pragma once
// Faults that no file system at hand shows on demand: a sync or a close that
// fails (NFS, quotas), a file system without unnamed files or without a
// rename that never replaces, a system without /proc, a name that cannot be
// removed, a file that cannot be moved (immutable, another user's in a sticky
// folder), a process killed at one exact call, a disk that fills at one write
// while another program acts, a folder on a share that hangs. The test
// program's own fsync, close, open, openat, write, linkat, unlink and
// renameat2 stand in front of the C library's (failing_calls.cpp) and pass
// every call through while no fault is armed.
#include <cstddef>
#include <string>
#include <filesystem>
#include <functional>

namespace lanxi::testing {

enum class FileCall {
    fsync,
    close,
    open_unnamed,       // open with O_TMPFILE, whose path is the folder itself
    rename,             // renameat2, by the path renamed (a file that cannot be moved)
    link_through_proc,  // linkat from "/proc/self/fd/N", by the new name
    unlink,
};

// While it lives, `call` on a file in `folder` (or on `folder` itself) fails
// with `err`; a failing close still closes. With `err` 0 the process is
// killed at that call instead, as the system or a user could kill it there.
// Faults of different calls may be armed at once.
class CallFault {
public:
    CallFault(FileCall call, const std::filesystem::path& folder, int err);
    ~CallFault();
    CallFault(const CallFault&) = delete;
    CallFault& operator=(const CallFault&) = delete;

private:
    FileCall call_;
};

// While it lives, the next write to a file in `folder` that would go past
// `room` bytes first runs `meanwhile` (another program, acting between the
// writer's last look at the file and its write; its own writes go through),
// then puts in what fits in `room` and fails with `err` where a real disk
// would: the short write goes through, the write after it fails. The writes
// after that go through again, as once space is freed.
class WriteFault {
public:
    WriteFault(const std::filesystem::path& folder, std::size_t room, int err, std::function<void()> meanwhile = {});
    ~WriteFault();
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
};

// While it lives, a call that opens `folder` itself (as a listing does)
// waits until release(), as on a share that hangs; the opens are counted.
// The test program's openat and open stand in for this too.
class OpenGate {
public:
    explicit OpenGate(const std::filesystem::path& folder);
    ~OpenGate();  // releases
    OpenGate(const OpenGate&) = delete;
    OpenGate& operator=(const OpenGate&) = delete;

    void release();
    // Opens of the folder since the gate was made, those waiting included.
    std::size_t opens() const;
    // Calls waiting at the gate now.
    std::size_t waiting() const;
};

}  // namespace lanxi::testing
