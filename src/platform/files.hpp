#pragma once
// Whole-file reads and writes. Failures are values: the system's description.
#include "platform/handle.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <system_error>
#include <sys/types.h>

#include <sys/stat.h>

namespace lanxi {

// An open file descriptor, closed when the holder lets it go.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now, so that a failing close can be reported.
    int close_now();

private:
    int fd_ = -1;
};

// The system's description of an errno value ("Invalid argument").
std::string system_error_text(int err);

// True when the path's text holds a NUL byte. The system would see only the
// part before it and act on another file, so every text that becomes a path
// is checked with this where it enters; such a path is refused as the system
// refuses an invalid argument (EINVAL).
bool path_holds_nul(const std::filesystem::path& path);

enum class Links { follow, refuse };

// What read_bounded does with a descriptor that is no regular file.
enum class Streams {
    refuse,        // EISDIR for a folder, EINVAL for anything else; never read
    as_they_come,  // read up to what it holds now: its end, or nothing more without waiting (EAGAIN)
};

struct BoundedRead {
    int error = 0;          // the errno that stopped the read; EFBIG past the bound
    struct stat status {};  // of the descriptor, taken before the read
    std::string bytes;      // empty after an error
};

// Reads `fd` from where it stands to its end, `max_bytes` at most: a regular
// file longer than that is refused without being read, and a file that grows
// past it while it is read is refused as well (EFBIG).
BoundedRead read_bounded(int fd, std::uint64_t max_bytes, Streams streams);

// The bytes of a small regular file (settings, the loader module), or the
// system's description of why they cannot be had: missing, unreadable, not a
// regular file (a folder, FIFO or device, which is never waited on), a link
// where `links` refuses them, or longer than `max_bytes` (EFBIG), which is
// refused without being read.
Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    Links links = Links::follow);
// The same read, with the errno that stopped it (0 when the bytes are there),
// for a caller that must tell the system's trouble from the file's.
BoundedRead read_small_file_bounded(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    Links links = Links::follow);

// Creates or replaces the file in one step: `bytes` go to a new file in the
// same folder (unnamed where the file system allows it and /proc can name it,
// else under a random name "<name>.tmp-<16 hex digits>"), are synced, and the
// file is renamed over the name, so a reader or a killed save never meets a
// half-written file. A link, FIFO or file at the name is replaced, never
// followed or opened. `mode`, when given, is the file's mode whatever the
// umask; until it has it, the file is open to its owner alone. A failure is
// the system's description; the old file is then untouched and nothing this
// call created is left.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<mode_t> mode = std::nullopt);

// Writes `bytes` into a new file of its own in `folder`: "<stem><ext>", else
// the first free "<stem>_1<ext>", "<stem>_2<ext>" and so on. Nothing at a taken
// name is replaced, followed or opened. The file is written and synced before
// it gets its name, so the name never shows a part of it. The path written, or
// the system's description of the failure; nothing this call created is left.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& folder, const std::string& stem,
                                             const std::string& ext, std::string_view bytes);

// Creates `path` as a new, empty regular file open for writing, with the
// open flags `more_flags` added (O_APPEND). It never opens what is already
// there: a link is not followed, a FIFO not waited on. An invalid descriptor
// with errno set (EEXIST when the name is taken by anything) on failure. Not
// inherited by programs the window starts. `perms` are the open's mode bits,
// less the umask.
UniqueFd create_new_file(const std::filesystem::path& path, int more_flags = 0, mode_t perms = 0666);

// Renames without ever replacing what is at `to` (EEXIST when something is
// there), also on a file system that has no such rename.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The longest start of `stem` of at most `limit` bytes that splits no
// character: no valid UTF-8 sequence is cut, whatever else the stem holds.
std::string_view fitting_stem(std::string_view stem, std::size_t limit);

// Takes the first free name in `folder`: `first`, then "<stem>_1<ext>",
// "<stem>_2<ext>" and so on. `take` tries one path and answers 0 once it has
// it, EEXIST when something is there (the next name is tried), or any other
// errno to give up. A numbered name that would be longer than a name may be
// (NAME_MAX bytes) has its stem shortened (fitting_stem), so a long name still
// finds one. The path taken, or the system's description of the errno that
// gave up.
Result<std::filesystem::path> take_free_name(const std::filesystem::path& folder, const std::string& first,
                                             const std::string& stem, const std::string& ext,
                                             const std::function<int(const std::filesystem::path&)>& take);

// A file that only ever holds whole lines, written at its end (opened with
// O_APPEND) wherever that is now: another program may empty it or add to it
// meanwhile. A line that cannot be written in full is lost: the bytes it put
// in are cut off again, and the next lines are still written, so a disk that
// was full for a while costs only the lines of that while.
class LineFile {
public:
    LineFile() = default;
    explicit LineFile(UniqueFd fd) : fd_(std::move(fd)) {}

    bool is_open() const { return static_cast<bool>(fd_); }
    // Appends `line`, which ends with its line feed, straight to the file.
    // False when the line did not go in (nothing of it is left), or the file
    // is closed. Should the cut itself fail, the file is closed.
    bool append(std::string_view line);
    // Syncs and closes the file once every line is in. Some file systems
    // (NFS, quotas) tell of a lost write only here; that counts as a failed
    // write.
    void close();
    // The system's description of the first write, sync or close that
    // failed; empty while none did.
    const std::string& failure() const { return failure_; }

private:
    bool cut_back(std::size_t bytes);
    void note(int err);

    UniqueFd fd_;
    std::string failure_;
};

}  // namespace lanxi
