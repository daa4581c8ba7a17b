#pragma once
// The watch folder's file operations: which files are keyword files, in which
// order, where a processed one goes, and the claim on the folder. What to do
// with them, and when, is the task's (idle_task).
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lanxi {

inline constexpr const char* IDLE_ARCHIVE_FOLDER = "已完成";

// True when `path` is a folder, following links. A path holding a NUL byte
// names nothing: the system would only see the part before it.
bool is_existing_folder(const std::filesystem::path& path);

// Full paths of the keyword files directly in `folder`, in taking order
// (names compared byte by byte), the program's own output files left out.
// Empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_txt_files(const std::filesystem::path& folder);

enum class Archived {
    moved,
    failed,      // the file stays where it was
    other_file,  // the name no longer leads to the file that was read
    changed,     // still the file read, but written to since: it stays
};

struct ArchiveOutcome {
    Archived kind = Archived::failed;
    std::string why;  // when failed: the system's text
    bool no_archive = false;  // failed: "已完成" itself cannot be had, for any file
};

// Moves `path` into "已完成" under `folder`, under its own name or the first
// free "<stem>_<n>.txt", provided it still is the file `read` (what the
// keyword reader saw, its whole identity): a file put in its place, or one
// changed since it was read, stays where it is. "已完成" is made only inside
// the folder that is there: a watch folder moved away is never made again.
ArchiveOutcome archive_idle_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                                 const FileStamp& read);

// Renames an unreadable keyword file in place, its extension replaced by
// "bad", or to the first free "<stem>_<n>.bad" when that name is taken. An
// existing file is never replaced. A failure is the system's text; the file
// then stays where it was.
Result<void> rename_to_bad(const std::filesystem::path& path);

// The watch folder claimed: an exclusive advisory lock (flock) on the
// folder itself, held while `fd` is open. Only the copy of the program that
// holds it takes files from the folder, so that two copies watching one
// folder never mine a file twice; one descriptor, however many files wait.
struct FolderClaim {
    enum class State {
        ours,       // `fd` is open and locked, on the folder that `folder` names
        elsewhere,  // another program holds it
        unlocked,   // the folder cannot be locked here (NFS, say): taken unclaimed
        moved,      // the path named another folder once locked: let go
    };
    State state = State::unlocked;
    UniqueFd fd;
};
// `after_open` runs between the open and the lock (a seam for tests: the
// folder moved meanwhile).
FolderClaim claim_watch_folder(const std::filesystem::path& folder, const std::function<void()>& after_open = {});

// True while `fd` is the folder (or file) that `path` names now: the same
// device and inode.
bool still_named(int fd, const std::filesystem::path& path);

}  // namespace lanxi
