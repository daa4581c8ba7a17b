#include "idle/idle_files.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
    return !name.starts_with("~") && !name.starts_with("已完成");
}

}  // namespace

bool is_existing_folder(const fs::path& path) {
    if (path_holds_nul(path)) return false;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::vector<fs::path> list_txt_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& entry = it->path();
        std::string name = entry.filename().native();
        if (!is_keyword_file_name(name)) continue;
        std::error_code status_ec;
        if (!fs::is_regular_file(entry, status_ec)) continue;  // follows links
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());  // char_traits<char> compares as unsigned bytes
    std::vector<fs::path> out;
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(folder / name);
    return out;
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return std::error_code(err, std::system_category());
    // A file system without the flag: check, then rename.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return std::make_error_code(std::errc::file_exists);
    fs::rename(from, to, ec);
    return ec;
}

bool archive_idle_file(const fs::path& folder, const fs::path& path) {
    const fs::path archive = folder / IDLE_ARCHIVE_FOLDER;
    std::error_code ec;
    fs::create_directories(archive, ec);
    if (ec || !fs::is_directory(archive, ec)) return false;

    // The name stays as its bytes: a name that is no UTF-8 keeps it.
    std::string name = path.filename().native();
    if (name.empty()) name = "keywords.txt";
    std::string stem = name;
    if (std::size_t dot = extension_dot(name); dot != std::string::npos) stem = name.substr(0, dot);
    if (stem.empty()) stem = "keywords";

    fs::path candidate = archive / name;
    for (std::uint64_t n = 1;; ++n) {
        std::error_code exists_ec;
        if (!fs::exists(candidate, exists_ec)) {
            std::error_code moved = rename_no_replace(path, candidate);
            if (!moved) return true;
            if (moved != std::errc::file_exists) return false;  // taken meanwhile: try the next name
        }
        candidate = archive / (stem + "_" + std::to_string(n) + ".txt");
    }
}

std::error_code rename_to_bad(const fs::path& path) {
    const std::string name = path.filename().native();
    std::size_t dot = extension_dot(name);
    if (dot == std::string::npos) return std::make_error_code(std::errc::invalid_argument);
    return rename_no_replace(path, path.parent_path() / (name.substr(0, dot + 1) + "bad"));
}

}  // namespace lanxi
