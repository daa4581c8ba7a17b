#include "platform/files.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

// 0 when every byte went out, else the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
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

constexpr std::string_view TEMP_MARK = ".tmp-";

fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A pid written by a save, or none when `tail` is not one.
std::optional<pid_t> pid_in(std::string_view tail) {
    if (tail.empty() || tail.size() > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : tail) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Removes "<name>.tmp-<pid>" beside `path` for every pid that names no live
// process. A live one may still be saving (another window of the program).
void remove_stale_temporaries(const fs::path& path) {
    const std::string head = path.filename().native() + std::string(TEMP_MARK);
    const pid_t self = ::getpid();
    std::error_code ec;
    fs::directory_iterator it(folder_of(path), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().native();
        if (!name.starts_with(head)) continue;
        auto pid = pid_in(std::string_view(name).substr(head.size()));
        if (!pid || *pid == self) continue;
        if (::kill(*pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

void sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) (void)::fsync(fd.get());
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

Result<std::string> read_whole_file(const fs::path& path) {
    if (path_holds_nul(path)) return Failure{system_error_text(EINVAL)};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Failure{system_error_text(errno)};
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{system_error_text(errno)};
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
    if (path_holds_nul(path)) return Failure{system_error_text(EINVAL)};
    remove_stale_temporaries(path);
    fs::path temp = path;
    temp += std::string(TEMP_MARK) + std::to_string(::getpid());

    UniqueFd fd = create_new_file(temp);
    if (!fd && errno == EEXIST) {
        // Left by this process id (an earlier process, or a save that could not
        // clean up): unlinking removes the entry itself, whatever it is.
        if (::unlink(temp.c_str()) != 0) return Failure{system_error_text(errno)};
        fd = create_new_file(temp);
    }
    if (!fd) return Failure{system_error_text(errno)};
    int err = write_all(fd.get(), bytes);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (fd.close_now() != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return Failure{system_error_text(err)};
    }
    sync_folder(folder_of(path));  // the rename itself outlives a power cut
    return {};
}

UniqueFd create_new_file(const fs::path& path) {
    if (path_holds_nul(path)) {
        errno = EINVAL;
        return UniqueFd();
    }
    // O_EXCL: nothing already at the name is opened, so O_NONBLOCK only
    // guards against a FIFO should the flags ever change; cleared for writing.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return fd;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    struct stat st {};
    int err = 0;
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0 || ::fstat(fd.get(), &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EEXIST;
    if (err == 0) return fd;
    fd.close_now();
    errno = err;
    return UniqueFd();
}

std::optional<fs::path> take_free_name(const fs::path& folder, const std::string& first, const std::string& stem,
                                       const std::string& ext, const std::function<int(const fs::path&)>& take) {
    fs::path candidate = folder / first;
    for (std::uint64_t n = 1;; ++n) {
        const int err = take(candidate);
        if (err == 0) return candidate;
        if (err != EEXIST) return std::nullopt;
        candidate = folder / (stem + "_" + std::to_string(n) + ext);
    }
}

void LineFile::append(std::string_view line) {
    if (!fd_) return;
    const int err = write_all(fd_.get(), line);
    if (err == 0) {
        length_ += line.size();
        return;
    }
    // Whatever part of the line went in is cut off again.
    if (::ftruncate(fd_.get(), static_cast<off_t>(length_)) != 0) {
        // Nothing more can be done: the file is closed all the same.
    }
    failure_ = system_error_text(err);
    fd_.close_now();
}

}  // namespace lanxi
