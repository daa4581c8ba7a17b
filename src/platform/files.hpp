#pragma once
// Whole-file reads and writes. Failures are values: the system's description.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// The file's bytes, or the system's description of why they cannot be had
// (missing, unreadable, a folder in the file's place).
std::variant<std::string, std::string> read_whole_file(const std::filesystem::path& path);
inline bool read_ok(const std::variant<std::string, std::string>& r) { return r.index() == 0; }

// Creates or empties the file and writes `bytes` in one write; none on
// success, else the system's description. The descriptor is not inherited by
// programs the window starts.
std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lanxi
