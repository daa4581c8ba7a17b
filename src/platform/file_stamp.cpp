/*
 * Turns stat results into FileStamps, read from an open descriptor, from a path with links
 * followed, or from the name itself. remove_created_file compares device and inode before it
 * unlinks.
 */
#include "platform/file_stamp.hpp"

#include "platform/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace lanxi {

namespace {

std::chrono::system_clock::time_point time_of(const struct timespec& t) {
    // Seconds and nanoseconds are joined, then cast to the clock's own tick.
    const auto since_epoch = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace

FileStamp file_stamp(const struct stat& st) {
    return FileStamp{st.st_dev, st.st_ino, static_cast<std::uintmax_t>(st.st_size), time_of(st.st_mtim),
                     time_of(st.st_ctim)};
}

std::optional<FileStamp> stamp_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return file_stamp(st);
}

std::optional<FileStamp> stamp_at(const std::filesystem::path& path) {
    struct stat st{};
    // The NUL check runs first, so stat never sees a shortened name.
    if (path_holds_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_stamp(st);
}

std::optional<FileStamp> stamp_of_name(const std::filesystem::path& path) {
    struct stat st{};
    if (path_holds_nul(path) || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return file_stamp(st);
}

void remove_created_file(const std::filesystem::path& path, const FileStamp& created) {
    // lstat gives a link put at the name its own inode, so it fails same_file and is kept.
    const std::optional<FileStamp> now = stamp_of_name(path);
    // A failed unlink leaves an empty file: nothing more can be done about it.
    if (now && now->same_file(created)) (void)::unlink(path.c_str());
}

}  // namespace lanxi
