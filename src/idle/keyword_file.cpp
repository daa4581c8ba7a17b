#include "idle/keyword_file.hpp"

#include "platform/files.hpp"
#include "text/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace lanxi {

namespace {

const std::string TOO_LARGE_TEXT = "文件过大（>8MB）";

Failure read_failure(int err) { return Failure{"读取失败：" + system_error_text(err)}; }

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";  // U+FEFF

Failure too_large() { return Failure{TOO_LARGE_TEXT}; }

}  // namespace

std::vector<std::string> split_keyword_lines(std::string_view text) { return split_trimmed(text, "\r\n"); }

std::string last_path_component(const std::filesystem::path& path) {
    // Components as a path walk sees them: empty ones and "." in the middle vanish.
    const std::string& s = path.native();
    std::string_view last;
    bool any = false;
    std::size_t pos = 0;
    while (pos <= s.size()) {
        std::size_t end = s.find('/', pos);
        if (end == std::string::npos) end = s.size();
        std::string_view part(s.data() + pos, end - pos);
        if (!part.empty() && part != ".") {
            last = part;
            any = true;
        }
        pos = end + 1;
    }
    if (!any || last == "..") return "";
    return decode_utf8(last);
}

Result<UniqueFd> open_keyword_file(const std::filesystem::path& path) {
    if (path_holds_nul(path)) return read_failure(EINVAL);
    // Non-blocking open: a FIFO that has no writer must not hang the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return read_failure(errno);
    return fd;
}

Result<KeywordFile> read_keyword_file(const std::filesystem::path& path) {
    Result<UniqueFd> fd = open_keyword_file(path);
    if (!fd) return fd.failure();
    return read_keyword_file(path, fd->get());
}

Result<KeywordFile> read_keyword_file(const std::filesystem::path& path, int fd) {
    // From the start, also when the file was read before.
    (void)::lseek(fd, 0, SEEK_SET);  // a pipe cannot seek, and is read as it comes
    BoundedRead read = read_bounded(fd, MAX_KEYWORD_FILE, Streams::as_they_come);
    if (read.error == EFBIG) return too_large();
    if (read.error != 0) return read_failure(read.error);

    KeywordFile file;
    file.name = last_path_component(path);
    file.stamp = file_stamp(read.status);
    // A byte-order mark at the start of the text (valid UTF-8 keeps its own) is
    // no part of the first keyword: the page's line trim drops it as well.
    std::string text = decode_detected(read.bytes);
    if (text.starts_with(BYTE_ORDER_MARK)) text.erase(0, BYTE_ORDER_MARK.size());
    file.keywords = split_keyword_lines(text);
    return file;
}

}  // namespace lanxi
