#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lanxi {

namespace {

std::string system_text(int err) { return std::strerror(err); }


}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
}

std::variant<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    using Result = std::variant<std::string, std::string>;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Result(std::in_place_index<1>, system_text(errno));
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Result(std::in_place_index<1>, system_text(errno));
        }
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return Result(std::in_place_index<0>, std::move(bytes));
}

std::optional<std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return system_text(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_text(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (fd.close_now() != 0) return system_text(errno);
    return std::nullopt;
}

}  // namespace lanxi
