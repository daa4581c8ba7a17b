#pragma once
// Keyword text files: one keyword per line, in whatever encoding the file has.
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

// Longest keyword file accepted, in bytes (exactly this many is still fine).
inline constexpr std::uint64_t MAX_KEYWORD_FILE = 8u * 1024u * 1024u;

struct KeywordFile {
    std::string name;                   // last component of the path, "" when it has none
    std::vector<std::string> keywords;  // file order, duplicates kept
    FileStamp stamp;                    // of the file read, from the descriptor read
};

// Reads, decodes (UTF-8, else by byte-order mark, else GB18030), drops one
// U+FEFF at the start of the text and splits a keyword file.
// Errors for the user: "读取失败：<system text>" and "文件过大（>8MB）".
Result<KeywordFile> read_keyword_file(const std::filesystem::path& path);
// The same, from `fd`, open on the file at `path`, read from its start.
Result<KeywordFile> read_keyword_file(const std::filesystem::path& path, int fd);
// Opens a keyword file for reading as read_keyword_file does; its error text.
Result<UniqueFd> open_keyword_file(const std::filesystem::path& path);

// Cuts at every CR and LF, trims each piece, drops the empty ones.
std::vector<std::string> split_keyword_lines(std::string_view text);

// The last component of a path as display text; "" for a root, "." alone or
// a path ending in "..".
std::string last_path_component(const std::filesystem::path& path);

}  // namespace lanxi
