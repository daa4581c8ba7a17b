#pragma once
// The page files built into the program, and how a request path finds one.
// No GTK here: the window serves what this gives.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lanxi {

struct PackedAsset {
    std::string_view key;                   // "/index.html"
    std::span<const unsigned char> stored;  // Brotli-compressed
    std::size_t size;                       // served length
};

class AssetTable {
public:
    AssetTable(std::span<const PackedAsset> entries, std::string script_hash);

    // The served bytes of `key` (a leading "/" is added when missing), decoded
    // at each call; none when no entry has that key.
    std::optional<std::string> get(std::string_view key) const;
    // The script hash, then the key's inline-script hashes (none in our markup).
    std::vector<std::string> script_hashes(std::string_view key) const;
    std::span<const PackedAsset> entries() const { return entries_; }

private:
    std::span<const PackedAsset> entries_;
    std::string script_hash_;
};

// Generated at build time from the page folder.
AssetTable web_asset_table();

struct ServedAsset {
    std::string key;         // the entry that answered
    std::string body;
    std::string media_type;  // from the key's extension
    std::optional<std::string> content_security_policy;  // markup only
};

// The lookup of a request path: the path, then path + ".html", then
// path + "/index.html", then "index.html"; markup gets `csp` with a script-src
// of 'self' and the table's hashes. None only when the table has no markup.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp);

std::string media_type_for(std::string_view key);

}  // namespace lanxi
