#pragma once
// Which file a name or a descriptor leads to, and which version of it: what
// shows that a file was replaced, or changed, between two looks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

struct stat;

namespace lanxi {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    std::uintmax_t size = 0;
    std::chrono::system_clock::time_point modified;
    // The change time: no user call sets it back, so an edit that restores
    // the size and the modification time still shows here.
    std::chrono::system_clock::time_point changed;

    // The same file, whatever happened to its content meanwhile.
    bool same_file(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const struct stat& st);
// Of an open descriptor: the file actually read or written.
std::optional<FileStamp> stamp_of(int fd);
// Of what `path` leads to, following links; none when it leads nowhere.
std::optional<FileStamp> stamp_at(const std::filesystem::path& path);
// Of the name itself: a link there is not followed.
std::optional<FileStamp> stamp_of_name(const std::filesystem::path& path);

// Removes the name `path` only while it still is the file `created` (a link
// put there meanwhile is not followed): a file this program has just made
// and must not leave behind, never whatever took its place.
void remove_created_file(const std::filesystem::path& path, const FileStamp& created);

}  // namespace lanxi
