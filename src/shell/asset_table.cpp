/*
 * Holds the page files as Brotli-compressed entries with their decoded lengths and turns a request
 * path into a served file. Lookups scan the entries linearly by key and decompress on every hit;
 * serve_asset tries fallback names in order, derives the media type from the key's extension, and
 * builds a script-src policy for HTML.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <stdexcept>
#include <utility>

namespace lanxi {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string normalise_key(std::string_view key) {
    // Example: "index.html" becomes "/index.html"; an empty key becomes "/".
    if (!key.empty() && key.front() == '/') return std::string(key);
    return "/" + std::string(key);
}

}  // namespace

AssetTable::AssetTable(std::span<const PackedAsset> entries, std::string script_hash)
    : entries_(entries), script_hash_(std::move(script_hash)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    std::string wanted = normalise_key(key);
    for (const PackedAsset& entry : entries_) {
        if (entry.key != wanted) continue;
        // The output is sized to the recorded length, so decoding writes into it without growth; a
        // decoded size that differs afterwards counts as a decode failure.
        std::string out(entry.size, '\0');
        std::size_t size = out.size();
        auto result = BrotliDecoderDecompress(entry.stored.size(), entry.stored.data(), &size,
                                              reinterpret_cast<uint8_t*>(out.data()));
        // The table is made by our own build tool: a bad entry is a broken build.
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
            throw std::logic_error("corrupt asset " + wanted);
        return out;
    }
    return std::nullopt;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view) const { return {script_hash_}; }

std::string media_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> TYPES = {{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // The first matching suffix wins; the comparison is case-sensitive, so ".HTML" falls to
    // application/octet-stream.
    for (const auto& [ext, type] : TYPES)
        if (ends_with(key, ext)) return std::string(type);
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path, std::string_view csp) {
    std::string path(request_path);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "index.html";
    // Example: "/about/" becomes "/about", then "/about", "/about.html", "/about/index.html" and
    // "index.html" are tried in that order; the last makes any unknown path serve the main page.
    for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        auto body = table.get(candidate);
        if (!body) continue;
        ServedAsset served{normalise_key(candidate), std::move(*body), media_type_for(candidate), std::nullopt};
        if (ends_with(served.key, ".html")) {
            std::string policy(csp);
            // The HTML policy is the base policy followed by a script-src of 'self' and each hash
            // the table returns.
            policy += "; script-src 'self'";
            for (const std::string& hash : table.script_hashes(served.key)) policy += " " + hash;
            served.content_security_policy = std::move(policy);
        }
        return served;
    }
    return std::nullopt;
}

}  // namespace lanxi
