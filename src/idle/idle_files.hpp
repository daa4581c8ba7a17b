#pragma once
// The watch folder as a queue: which files are keyword files, in which order,
// and where a processed one goes.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lanxi {

inline constexpr const char* IDLE_ARCHIVE_FOLDER = "已完成";

// True when `path` is a folder, following links. A path holding a NUL byte
// names nothing: the system would only see the part before it.
bool is_existing_folder(const std::filesystem::path& path);

// Full paths of the keyword files directly in `folder`, in taking order
// (names compared byte by byte). Empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_txt_files(const std::filesystem::path& folder);

// Moves `path` into "已完成" under `folder`, under its own name or the first
// free "<stem>_<n>.txt". False when the file stayed where it was.
bool archive_idle_file(const std::filesystem::path& folder, const std::filesystem::path& path);

// Renames an unreadable keyword file in place, its extension replaced by
// "bad". An existing file of that name is never replaced.
std::error_code rename_to_bad(const std::filesystem::path& path);

// Renames without ever replacing what is at `to`.
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace lanxi
