#pragma once
// The watch folder as a queue: which files are keyword files, in which order,
// and where a processed one goes.
#include "platform/file_stamp.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace lanxi {

inline constexpr const char* IDLE_ARCHIVE_FOLDER = "已完成";

// True when `path` is a folder, following links. A path holding a NUL byte
// names nothing: the system would only see the part before it.
bool is_existing_folder(const std::filesystem::path& path);

// Full paths of the keyword files directly in `folder`, in taking order
// (names compared byte by byte). Empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_txt_files(const std::filesystem::path& folder);

enum class Archived {
    moved,
    failed,      // the file stays where it was
    other_file,  // the name no longer leads to the file that was read
};

// Moves `path` into "已完成" under `folder`, under its own name or the first
// free "<stem>_<n>.txt", provided it still is the file `read` (what the
// keyword reader saw): a file put in its place meanwhile stays where it is.
Archived archive_idle_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                           const FileStamp& read);

// Renames an unreadable keyword file in place, its extension replaced by
// "bad", or to the first free "<stem>_<n>.bad" when that name is taken. An
// existing file is never replaced. False when the file stayed where it was.
bool rename_to_bad(const std::filesystem::path& path);

// What the task saw of the waiting keyword files at its last look, so that a
// file a program is still writing waits for a later cycle. A file is settled
// when its stamp is that of the last look, or when it has not been modified
// for `quiet` (the pause between two looks). It also keeps which of them were
// mined already, while they stay the files that were read.
class WatchedFiles {
public:
    explicit WatchedFiles(std::chrono::milliseconds quiet) : quiet_(quiet) {}

    // The first settled path of `files` (in their order), or none. Remembers
    // what it saw of each of them and forgets the files no longer listed, and
    // that a file was mined once it changed.
    std::optional<std::filesystem::path> first_settled(const std::vector<std::filesystem::path>& files);

    // `path` was mined while it was the file `read`: its results are saved and
    // only its move into the archive is left.
    void mark_mined(const std::filesystem::path& path, const FileStamp& read);
    // What `path` was when it was mined, while the last look found it unchanged.
    std::optional<FileStamp> mined(const std::filesystem::path& path) const;

private:
    struct Seen {
        FileStamp look;
        std::optional<FileStamp> mined;
    };
    std::chrono::milliseconds quiet_;
    std::map<std::filesystem::path, Seen> seen_;
};

}  // namespace lanxi
