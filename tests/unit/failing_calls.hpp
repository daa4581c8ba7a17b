#pragma once
// Faults that no file system at hand shows on demand: a sync or a close that
// fails (NFS, quotas), a file system without unnamed files, hard links or a
// rename that never replaces, a system without /proc, a process killed at one
// exact call. The test program's own fsync, close, open, linkat, unlink and
// renameat2 stand in front of the C library's (failing_calls.cpp) and pass
// every call through while no fault is armed.
#include <filesystem>

namespace lanxi::testing {

enum class FileCall {
    fsync,
    close,
    open_unnamed,      // open with O_TMPFILE, whose path is the folder itself
    link_through_proc, // linkat from "/proc/self/fd/N"; the path is the new name
    unlink,
    rename_exclusive,  // renameat2 with RENAME_NOREPLACE; the path is the old name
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

}  // namespace lanxi::testing
