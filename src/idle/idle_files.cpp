#include "idle/idle_files.hpp"

#include "platform/files.hpp"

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

namespace {

// Moves `path` into `folder` as `first`, else as the first free
// "<stem>_<n><ext>"; never replaces what is there. With `read`, each rename
// is tried only while the name still leads to that file.
Archived move_to_free_name(const fs::path& path, const fs::path& folder, const std::string& first,
                           const std::string& stem, const std::string& ext, const FileStamp* read = nullptr) {
    bool other_file = false;
    auto take = [&](const fs::path& candidate) {
        // Looked at right before each rename, so that little can happen in between.
        if (read) {
            const std::optional<FileStamp> now = stamp_at(path);
            other_file = !now || !now->same_file(*read);
            if (other_file) return ENOENT;
        }
        return rename_no_replace(path, candidate).value();
    };
    if (take_free_name(folder, first, stem, ext, take).ok()) return Archived::moved;
    return other_file ? Archived::other_file : Archived::failed;
}

}  // namespace

Archived archive_idle_file(const fs::path& folder, const fs::path& path, const FileStamp& read) {
    const fs::path archive = folder / IDLE_ARCHIVE_FOLDER;
    std::error_code ec;
    fs::create_directories(archive, ec);
    if (ec || !fs::is_directory(archive, ec)) return Archived::failed;

    // The name stays as its bytes: a name that is no UTF-8 keeps it.
    std::string name = path.filename().native();
    if (name.empty()) name = "keywords.txt";
    std::string stem = name;
    if (std::size_t dot = extension_dot(name); dot != std::string::npos) stem = name.substr(0, dot);
    if (stem.empty()) stem = "keywords";
    return move_to_free_name(path, archive, name, stem, ".txt", &read);
}

bool rename_to_bad(const fs::path& path) {
    const std::string name = path.filename().native();
    std::size_t dot = extension_dot(name);
    if (dot == std::string::npos) return false;
    const std::string stem = name.substr(0, dot);
    return move_to_free_name(path, path.parent_path(), stem + ".bad", stem, ".bad") == Archived::moved;
}

std::optional<fs::path> WatchedFiles::first_settled(const std::vector<fs::path>& files) {
    const auto now = std::chrono::system_clock::now();
    std::map<fs::path, Seen> seen;
    std::optional<fs::path> first;
    for (const auto& path : files) {
        // One stat, so that size and time belong to the same moment.
        const std::optional<FileStamp> look = stamp_at(path);
        if (!look) continue;  // gone meanwhile: nothing to take
        Seen now_seen{*look, std::nullopt};
        auto before = seen_.find(path);
        const bool unchanged = before != seen_.end() && before->second.look == *look;
        if (!first && (unchanged || now - look->modified >= quiet_)) first = path;
        if (before != seen_.end() && before->second.mined == *look) now_seen.mined = before->second.mined;
        seen.emplace(path, now_seen);
    }
    seen_ = std::move(seen);
    return first;
}

void WatchedFiles::mark_mined(const fs::path& path, const FileStamp& read) { seen_[path].mined = read; }

std::optional<FileStamp> WatchedFiles::mined(const fs::path& path) const {
    auto it = seen_.find(path);
    return it == seen_.end() ? std::nullopt : it->second.mined;
}

}  // namespace lanxi
