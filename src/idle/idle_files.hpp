#pragma once
// The watch folder as a queue: which files are keyword files, in which order,
// and where a processed one goes.
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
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
};

// Moves `path` into "已完成" under `folder`, under its own name or the first
// free "<stem>_<n>.txt", provided it still is the file `read` (what the
// keyword reader saw, its whole identity): a file put in its place, or one
// changed since it was read, stays where it is.
ArchiveOutcome archive_idle_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                                 const FileStamp& read);

// Renames an unreadable keyword file in place, its extension replaced by
// "bad", or to the first free "<stem>_<n>.bad" when that name is taken. An
// existing file is never replaced. A failure is the system's text; the file
// then stays where it was.
Result<void> rename_to_bad(const std::filesystem::path& path);

// A keyword file opened for reading and claimed: an exclusive advisory lock
// (flock) on it, held while `fd` is open. Every copy of the program claims a
// keyword file before it reads it and keeps the claim until the file is
// finished, so that two copies watching one folder never mine it twice.
struct Claim {
    enum class State { ours, elsewhere, failed };
    State state = State::failed;
    UniqueFd fd;        // ours: open and locked
    std::string error;  // failed: why it could not be opened, as the reader tells it
};
Claim claim_keyword_file(const std::filesystem::path& path);

// A keyword file that could not be finished: remembered, with its claim,
// while it stays the file it was, so that it steps aside for the files after it.
struct StuckFile {
    enum class Left {
        move,      // its results are saved (or it had none): only its move is left
        bad_name,  // unreadable, and its ".bad" rename failed
        mining,    // its results were not saved in full: mined again later
    };
    Left left = Left::move;
    FileStamp read;     // its whole identity when it was read
    UniqueFd claim;     // held until it is finished
    std::string why;    // the status line that tells of it
    std::chrono::steady_clock::time_point retry_at{};  // mining: not before then, unless it changes
    std::chrono::steady_clock::duration backoff{};     // mining: the wait that led to retry_at
};

// What the task keeps from one cycle to the next: what it saw of the waiting
// keyword files at its last look, so that a file a program is still writing
// waits for a later cycle, and the files it could not finish. A file is
// settled when its stamp is that of the last look, or when it has not been
// modified for `quiet` (the pause between two looks). `now` is the clock of
// the retries.
class WatchedFiles {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit WatchedFiles(std::chrono::milliseconds quiet, Clock now = std::chrono::steady_clock::now)
        : quiet_(quiet), now_(std::move(now)) {}

    // The settled paths of `files`, in their order. Remembers what it saw of
    // each of them and forgets the files no longer listed, stuck ones included.
    std::vector<std::filesystem::path> settled(const std::vector<std::filesystem::path>& files);

    // Takes the entry of a stuck file out, to try it again; none when it is not stuck.
    std::optional<StuckFile> take_stuck(const std::filesystem::path& path);
    void put_stuck(const std::filesystem::path& path, StuckFile stuck);
    // The status line naming the stuck files but `told` and why; empty when
    // there is none.
    std::string stuck_note(const std::filesystem::path& told = {}) const;

    std::chrono::steady_clock::time_point now() const { return now_(); }

private:
    std::chrono::milliseconds quiet_;
    Clock now_;
    std::map<std::filesystem::path, FileStamp> looks_;
    std::map<std::filesystem::path, StuckFile> stuck_;
};

}  // namespace lanxi
