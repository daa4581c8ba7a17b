#pragma once
// Whole-file reads and writes. Failures are values: the system's description.
#include "platform/handle.hpp"
#include "platform/result.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanxi {

// An open file descriptor, closed when the holder lets it go.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Closes now, so that a failing close can be reported.
    int close_now();

private:
    int fd_;
};

// An open stream, closed when the holder lets it go.
inline void close_file(std::FILE* f) { std::fclose(f); }
using FileHandle = Handle<std::FILE, close_file>;

// The system's description of an errno value ("Invalid argument").
std::string system_error_text(int err);

// True when the path's text holds a NUL byte. The system would see only the
// part before it and act on another file, so every text that becomes a path
// is checked with this where it enters; such a path is refused as the system
// refuses an invalid argument (EINVAL).
bool path_holds_nul(const std::filesystem::path& path);

// The file's bytes, or the system's description of why they cannot be had
// (missing, unreadable, a folder in the file's place).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or empties the file and writes `bytes` in one write; a failure is
// the system's description. The descriptor is not inherited by
// programs the window starts.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file in one step: `bytes` go to "<name>.tmp-<pid>" in the same
// folder, are synced, and the temporary is renamed over the file, so a reader
// or a killed save never meets a half-written file. A temporary of the same
// file left by a save whose process is gone is removed first. A failure is
// the system's description (the old file is then untouched).
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lanxi
