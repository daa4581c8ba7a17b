#include "platform/files.hpp"

#include "text/text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstring>
#include <climits>  // NAME_MAX
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

// The first read of what is no regular file: a stream tells no size.
constexpr std::uint64_t STREAM_READ_BYTES = 64 * 1024;

// 0 when every byte went out, else the errno of the failed write; `done`
// counts the bytes that went out either way.
int write_all(int fd, std::string_view bytes, std::size_t& done) {
    done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // no progress: give up rather than spin
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    return write_all(fd, bytes, done);
}

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

void sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
}

// A name this call created: removed again when it goes, unless handed on.
class OwnName {
public:
    OwnName() = default;
    OwnName(const OwnName&) = delete;
    OwnName& operator=(const OwnName&) = delete;
    ~OwnName() { remove(); }

    bool empty() const { return path_.empty(); }
    const fs::path& path() const { return path_; }
    void own(fs::path path) { path_ = std::move(path); }
    // Renamed away: the name is no longer this call's to remove.
    void hand_on() { path_.clear(); }
    void remove() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    fs::path path_;
};

// Sixteen hex digits from the system's random source.
Result<std::string> random_tag() {
    unsigned char bytes[8];
    ssize_t n;
    do n = ::getrandom(bytes, sizeof bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof bytes)) return Failure{system_error_text(n < 0 ? errno : EIO)};
    static constexpr char HEX[] = "0123456789abcdef";
    std::string tag;
    for (unsigned char b : bytes) {
        tag.push_back(HEX[b >> 4]);
        tag.push_back(HEX[b & 0xf]);
    }
    return tag;
}

// Takes a random name "<base>.tmp-<tag>" in `folder`; `take` answers as for
// take_free_name. Nobody else can guess it, so nobody else removes it.
Result<fs::path> take_random_name(const fs::path& folder, const std::string& base,
                                  const std::function<int(const fs::path&)>& take) {
    int err = EEXIST;
    for (int attempt = 0; attempt < 8 && err == EEXIST; ++attempt) {
        auto tag = random_tag();
        if (!tag) return tag.failure();
        fs::path candidate = folder / (base + ".tmp-" + *tag);
        err = take(candidate);
        if (err == 0) return candidate;
    }
    return Failure{system_error_text(err)};
}

// A new file in `folder` holding `bytes`, synced: unnamed (O_TMPFILE) when
// `unnamed` allows it, so that a killed process leaves nothing, or else (also
// where the file system has no unnamed files) under a random name that `temp`
// owns. With a `mode` it is made the owner's alone and then given the mode,
// before any byte goes in.
enum class Staged { unnamed_first, named };
Result<UniqueFd> stage_file(const fs::path& folder, const std::string& base, std::string_view bytes,
                            OwnName& temp, Staged how, std::optional<mode_t> mode) {
    const mode_t perms = mode ? 0600 : 0666;
    UniqueFd fd;
    if (how == Staged::unnamed_first) {
        fd = UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, perms));
        if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Failure{system_error_text(errno)};
    }
    if (!fd) {
        auto named = take_random_name(folder, base, [&fd, perms](const fs::path& candidate) {
            fd = create_new_file(candidate, 0, perms);
            return fd ? 0 : errno;
        });
        if (!named) return named.failure();
        temp.own(*named);
    }
    if (mode && ::fchmod(fd.get(), *mode) != 0) return Failure{system_error_text(errno)};
    int err = write_all(fd.get(), bytes);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err != 0) return Failure{system_error_text(err)};
    return fd;
}

// Gives the unnamed file `fd` the name `path` unless something is there: 0,
// or the errno. Through /proc, which needs no privilege (AT_EMPTY_PATH does);
// without /proc this fails and the caller stages a named file instead.
int link_unnamed(int fd, const fs::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A rename that never replaces: 0, or the errno; EINVAL or ENOSYS where the
// file system or the kernel has no such rename.
int rename_exclusive(const fs::path& from, const fs::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

bool no_exclusive_rename(int err) { return err == EINVAL || err == ENOSYS; }

// Gives the temporary `temp` the name `path` unless something is there: 0,
// or the errno. A rename leaves nothing behind; a link needs the temporary
// unlinked after it, so it serves only where that rename cannot be done.
int move_temporary(OwnName& temp, const fs::path& path) {
    const int err = rename_exclusive(temp.path(), path);
    if (err == 0) {
        temp.hand_on();
        return 0;
    }
    if (!no_exclusive_rename(err)) return err;
    if (::link(temp.path().c_str(), path.c_str()) == 0) {
        temp.remove();
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // A file system without hard links either (FAT on an old kernel).
    if (const std::error_code ec = rename_no_replace(temp.path(), path)) return ec.value();
    temp.hand_on();
    return 0;
}

}  // namespace

std::string system_error_text(int err) { return std::system_category().message(err); }

bool path_holds_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close_now() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

BoundedRead read_bounded(int fd, std::uint64_t max_bytes, Streams streams) {
    BoundedRead read;
    const auto stop = [&read](int err) {
        read.error = err;
        read.bytes.clear();
        return std::move(read);
    };
    if (::fstat(fd, &read.status) != 0) return stop(errno);
    const bool regular = S_ISREG(read.status.st_mode);
    if (!regular && streams == Streams::refuse) return stop(S_ISDIR(read.status.st_mode) ? EISDIR : EINVAL);
    const auto size = static_cast<std::uint64_t>(read.status.st_size);
    if (regular && size > max_bytes) return stop(EFBIG);
    // One byte past the limit at most: a file may grow after the fstat.
    const std::uint64_t cap = max_bytes + 1;
    std::string& bytes = read.bytes;
    bytes.resize(static_cast<std::size_t>(std::min(regular ? size + 1 : STREAM_READ_BYTES, cap)));
    std::size_t used = 0;
    while (true) {
        if (used == bytes.size()) {
            if (used >= cap) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, used * 2)));
        }
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && streams == Streams::as_they_come) break;  // nothing more now
            return stop(errno);
        }
        used += static_cast<std::size_t>(n);
    }
    if (used > max_bytes) return stop(EFBIG);
    bytes.resize(used);
    return read;
}

BoundedRead read_small_file_bounded(const fs::path& path, std::uint64_t max_bytes, Links links) {
    const auto failed = [](int err) {
        BoundedRead read;
        read.error = err;
        return read;
    };
    if (path_holds_nul(path)) return failed(EINVAL);
    const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
    if (fd.get() < 0) return failed(errno);
    return read_bounded(fd.get(), max_bytes, Streams::refuse);
}

Result<std::string> read_small_file(const fs::path& path, std::uint64_t max_bytes, Links links) {
    BoundedRead read = read_small_file_bounded(path, max_bytes, links);
    if (read.error != 0) return Failure{system_error_text(read.error)};
    return std::move(read.bytes);
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, std::optional<mode_t> mode) {
    if (path_holds_nul(path)) return Failure{system_error_text(EINVAL)};
    const fs::path folder = folder_of(path);
    const std::string base = path.filename().native();
    OwnName temp;
    auto fd = stage_file(folder, base, bytes, temp, Staged::unnamed_first, mode);
    if (!fd) return fd.failure();
    if (temp.empty()) {
        // Only a name can be renamed over the old file.
        auto named = take_random_name(folder, base, [&fd](const fs::path& c) { return link_unnamed(fd->get(), c); });
        if (named) {
            temp.own(*named);
        } else {
            fd = stage_file(folder, base, bytes, temp, Staged::named, mode);
            if (!fd) return fd.failure();
        }
    }
    if (fd->close_now() != 0) return Failure{system_error_text(errno)};
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return Failure{system_error_text(errno)};
    temp.hand_on();
    sync_folder(folder);  // the rename itself outlives a power cut
    return {};
}

Result<fs::path> write_new_file(const fs::path& folder, const std::string& stem, const std::string& ext,
                                std::string_view bytes) {
    const std::string first = stem + ext;
    if (path_holds_nul(folder / first)) return Failure{system_error_text(EINVAL)};
    OwnName temp;
    auto fd = stage_file(folder, first, bytes, temp, Staged::unnamed_first, std::nullopt);
    if (!fd) return fd.failure();
    if (temp.empty()) {
        auto path = take_free_name(folder, first, stem, ext, [&](const fs::path& c) { return link_unnamed(fd->get(), c); });
        if (path) {
            if (fd->close_now() != 0) {
                const int err = errno;
                ::unlink(path->c_str());  // the name this call gave it
                return Failure{system_error_text(err)};
            }
            sync_folder(folder);
            return path;
        }
        fd = stage_file(folder, first, bytes, temp, Staged::named, std::nullopt);
        if (!fd) return fd.failure();
    }
    if (fd->close_now() != 0) return Failure{system_error_text(errno)};
    auto path = take_free_name(folder, first, stem, ext, [&](const fs::path& c) { return move_temporary(temp, c); });
    if (!path) return path;
    sync_folder(folder);
    return path;
}

UniqueFd create_new_file(const fs::path& path, int more_flags, mode_t perms) {
    if (path_holds_nul(path)) {
        errno = EINVAL;
        return UniqueFd();
    }
    // With O_EXCL the open creates a new regular file or fails: whatever is
    // at the name (a link included) is EEXIST.
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | more_flags, perms));
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    const int err = rename_exclusive(from, to);
    if (err == 0) return {};
    if (!no_exclusive_rename(err)) return std::error_code(err, std::system_category());
    // A file system without the flag: check, then rename.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
    fs::rename(from, to, ec);
    return ec;
}

std::string_view fitting_stem(std::string_view stem, std::size_t limit) {
    if (stem.size() <= limit) return stem;
    // Whole units only: a valid UTF-8 sequence is one unit, any other byte
    // one of its own, so that a name of no known encoding is cut too.
    std::size_t kept = 0;
    while (kept < stem.size()) {
        const auto lead = static_cast<unsigned char>(stem[kept]);
        std::size_t unit = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (unit > 1 && !is_valid_utf8(stem.substr(kept, unit))) unit = 1;
        if (kept + unit > limit) break;
        kept += unit;
    }
    return stem.substr(0, kept);
}

Result<fs::path> take_free_name(const fs::path& folder, const std::string& first, const std::string& stem,
                                const std::string& ext, const std::function<int(const fs::path&)>& take) {
    fs::path candidate = folder / first;
    for (std::uint64_t n = 1;; ++n) {
        const int err = take(candidate);
        if (err == 0) return candidate;
        if (err != EEXIST) return Failure{system_error_text(err)};
        const std::string suffix = "_" + std::to_string(n) + ext;
        const std::size_t room = suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0;
        candidate = folder / (std::string(fitting_stem(stem, room)) + suffix);
    }
}

bool LineFile::append(std::string_view line) {
    if (!fd_) return false;
    std::size_t put_in = 0;
    const int err = write_all(fd_.get(), line, put_in);
    if (err == 0) return true;
    note(err);
    if (put_in > 0 && !cut_back(put_in)) {
        // The file ends in part of a line, which the next line would join:
        // nothing more goes into it.
        close();
    }
    return false;
}

bool LineFile::cut_back(std::size_t bytes) {
    // Measured after the write: the failed line's bytes went in at the end,
    // wherever another program had put it, so they are the last ones (unless
    // another program adds to the file in this very instant). Only those go:
    // an emptied file gets no NUL bytes, another program's line stays.
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return false;
    const off_t keep = st.st_size > static_cast<off_t>(bytes) ? st.st_size - static_cast<off_t>(bytes) : 0;
    int rc;
    do rc = ::ftruncate(fd_.get(), keep);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void LineFile::close() {
    if (!fd_) return;
    int err = ::fsync(fd_.get()) != 0 ? errno : 0;
    if (fd_.close_now() != 0 && err == 0) err = errno;
    if (err != 0) note(err);
}

void LineFile::note(int err) {
    if (failure_.empty()) failure_ = system_error_text(err);
}

}  // namespace lanxi
