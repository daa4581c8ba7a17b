#include "idle/idle_files.hpp"

#include "mining/mining_run.hpp"
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace lanxi {

namespace fs = std::filesystem;

namespace {

bool is_ascii_txt(std::string_view ext) {
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(ext[0]) == 't' && lower(ext[1]) == 'x' && lower(ext[2]) == 't';
}

// Position of the dot that starts the extension; npos when the name has none
// (no dot, or its only dot is the first character).
std::size_t extension_dot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
    return dot;
}

bool is_keyword_file_name(std::string_view name) {
    std::size_t dot = extension_dot(name);
    if (dot == std::string_view::npos || !is_ascii_txt(name.substr(dot + 1))) return false;
    // The program's own files are never its input, whichever copy wrote them
    // and whatever the save folder is.
    if (is_program_output_name(name)) return false;
    return !name.starts_with("~") && !name.starts_with("已完成");
}

}  // namespace

bool is_existing_folder(const fs::path& path) {
    if (path_holds_nul(path)) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::vector<fs::path> list_txt_files(const fs::path& folder) {
    if (path_holds_nul(folder)) return {};
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().native();
        if (!is_keyword_file_name(name)) continue;
        // The type the listing gave, looked up only behind a link (which it follows).
        std::error_code status_ec;
        if (!it->is_regular_file(status_ec)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());  // char_traits<char> compares as unsigned bytes
    std::vector<fs::path> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(folder / name);
    return out;
}

namespace {

// Moves `path` into `folder` as `first`, else as the first free
// "<stem>_<n><ext>"; never replaces what is there. With `read`, each rename
// is tried only while the name still leads to that file, unchanged.
ArchiveOutcome move_to_free_name(const fs::path& path, const fs::path& folder, const std::string& first,
                                 const std::string& stem, const std::string& ext, const FileStamp* read = nullptr) {
    Archived refused = Archived::failed;
    auto take = [&](const fs::path& candidate) {
        // Looked at right before each rename, so that little can happen in between.
        if (read) {
            const std::optional<FileStamp> now = stamp_at(path);
            if (!now || !now->same_file(*read)) refused = Archived::other_file;
            else if (*now != *read) refused = Archived::changed;
            if (refused != Archived::failed) return ENOENT;
        }
        return rename_no_replace(path, candidate).value();
    };
    const Result<fs::path> moved = take_free_name(folder, first, stem, ext, take);
    if (moved.ok()) return {Archived::moved, {}};
    return {refused, refused == Archived::failed ? moved.error() : std::string()};
}

}  // namespace

ArchiveOutcome archive_idle_file(const fs::path& folder, const fs::path& path, const FileStamp& read) {
    // A file gone with its folder needs no archive made for it.
    if (const std::optional<FileStamp> now = stamp_at(path); !now || !now->same_file(read))
        return {Archived::other_file, {}};
    const fs::path archive = folder / IDLE_ARCHIVE_FOLDER;
    std::error_code ec;
    fs::create_directory(archive, ec);  // never its parents
    if (ec == std::errc::file_exists) ec.clear();
    if (!ec && !fs::is_directory(archive, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return {Archived::failed, system_error_text(ec.value()), true};

    // The name stays as its bytes: a name that is no UTF-8 keeps it.
    std::string name = path.filename().native();
    if (name.empty()) name = "keywords.txt";
    std::string stem = name;
    if (std::size_t dot = extension_dot(name); dot != std::string::npos) stem = name.substr(0, dot);
    if (stem.empty()) stem = "keywords";
    return move_to_free_name(path, archive, name, stem, ".txt", &read);
}

Result<void> rename_to_bad(const fs::path& path) {
    const std::string name = path.filename().native();
    std::size_t dot = extension_dot(name);
    if (dot == std::string::npos) return Failure{system_error_text(EINVAL)};
    const std::string stem = name.substr(0, dot);
    ArchiveOutcome moved = move_to_free_name(path, path.parent_path(), stem + ".bad", stem, ".bad");
    if (moved.kind != Archived::moved) return Failure{std::move(moved.why)};
    return {};
}

FolderClaim claim_watch_folder(const fs::path& folder, const std::function<void()>& after_open) {
    if (path_holds_nul(folder)) return FolderClaim{};
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    // Not even opened: nothing can tell of another copy, as without locks.
    if (!fd) return FolderClaim{};
    if (after_open) after_open();
    int rc;
    do rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) return FolderClaim{FolderClaim::State::elsewhere, UniqueFd()};
    // A file system without such locks cannot tell of another copy.
    if (rc != 0) return FolderClaim{};
    // The lock is on what was opened; the folder at the path may be another by now.
    if (!still_named(fd.get(), folder)) return FolderClaim{FolderClaim::State::moved, UniqueFd()};
    return FolderClaim{FolderClaim::State::ours, std::move(fd)};
}

bool still_named(int fd, const fs::path& path) {
    const std::optional<FileStamp> held = stamp_of(fd);
    const std::optional<FileStamp> named = stamp_at(path);
    return held && named && held->same_file(*named);
}

}  // namespace lanxi
