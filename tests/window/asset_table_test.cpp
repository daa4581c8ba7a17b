/*
 * Tests the packed page table, how request paths are served from it, and the app context built on
 * it. Packed compresses each file with Brotli and keeps keys and compressed bytes in deques, whose
 * elements do not move as more are added, so the pointers its entries take into them stay valid.
 * serve_asset maps a path to a key, falling back to the root markup, and attaches a policy naming
 * the script hash only to markup. The real table is checked against the built script and its
 * SHA-256.
 */
#include "shell/app_context.hpp"
#include "shell/asset_table.hpp"

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lanxi {
namespace {

// A table packed in memory, as the build tool packs the page folder.
class Packed {
public:
    explicit Packed(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [key, data] : files) {
            // BrotliEncoderMaxCompressedSize bounds the output for this input; 16 bytes more is
            // headroom. size goes in as capacity and comes back as the bytes written, which the
            // resize keeps.
            std::string stored(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
            std::size_t size = stored.size();
            BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                                  reinterpret_cast<const uint8_t*>(data.data()), &size,
                                  reinterpret_cast<uint8_t*>(stored.data()));
            stored.resize(size);
            keys_.push_back(key);
            stored_.push_back(std::move(stored));
            // Each entry keeps the uncompressed size beside the compressed bytes.
            entries_.push_back(PackedAsset{keys_.back(),
                                           {reinterpret_cast<const unsigned char*>(stored_.back().data()),
                                            stored_.back().size()},
                                           data.size()});
        }
    }
    // Every table gets the same quoted hash, which script_hashes then returns for markup.
    AssetTable table() const { return AssetTable(entries_, "'sha256-HASH='"); }

private:
    std::deque<std::string> keys_, stored_;
    std::vector<PackedAsset> entries_;
};

// A function-local static, so the files are packed once and shared by the tests.
const Packed& site() {
    static const Packed packed({{"/index.html", "<p>home</p>"},
                                {"/main.js", "run();"},
                                {"/styles.css", "p{}"},
                                {"/guide.html", "<p>guide</p>"},
                                {"/docs/index.html", "<p>docs</p>"}});
    return packed;
}

TEST(AssetTable, GetDecodesByExactKey) {
    AssetTable t = site().table();
    EXPECT_EQ(t.get("/main.js"), "run();");
    // A key without the leading slash still finds the file; case and a trailing slash must match
    // exactly.
    EXPECT_EQ(t.get("main.js"), "run();");
    EXPECT_EQ(t.get("/Main.js"), std::nullopt);
    EXPECT_EQ(t.get("/main.js/"), std::nullopt);
    EXPECT_EQ(t.script_hashes("/index.html"), std::vector<std::string>{"'sha256-HASH='"});
}

TEST(AssetTable, RequestPathsFallBackToMarkup) {
    AssetTable t = site().table();
    struct Case {
        const char* path;
        const char* key;
    };
    // A path without an extension maps to its .html page or its folder's index.html, anything
    // unknown, even with an extension, falls back to the root markup, and a known file is served
    // as itself.
    for (Case c : {Case{"/", "/index.html"}, Case{"", "/index.html"}, Case{"/index.html", "/index.html"},
                   Case{"/wv-collect", "/index.html"}, Case{"/guide", "/guide.html"}, Case{"/guide/", "/guide.html"},
                   Case{"/docs", "/docs/index.html"}, Case{"/docs/", "/docs/index.html"},
                   Case{"/main.js", "/main.js"}, Case{"/styles.css", "/styles.css"},
                   Case{"/deep/no/such.png", "/index.html"}}) {
        auto served = serve_asset(t, c.path, CONTENT_SECURITY_POLICY);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
    }
}

TEST(AssetTable, MarkupCarriesThePolicyWithTheScriptHash) {
    AssetTable t = site().table();
    auto page = serve_asset(t, "/wv-results", CONTENT_SECURITY_POLICY);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<p>home</p>");
    EXPECT_EQ(page->media_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
              "connect-src ipc: http://ipc.localhost; script-src 'self' 'sha256-HASH='");
    auto script = serve_asset(t, "/main.js", CONTENT_SECURITY_POLICY);
    EXPECT_EQ(script->media_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(script->content_security_policy, std::nullopt);
    EXPECT_EQ(serve_asset(t, "/styles.css", CONTENT_SECURITY_POLICY)->media_type, "text/css; charset=utf-8");
    EXPECT_EQ(media_type_for("/a.png"), "image/png");
    EXPECT_EQ(media_type_for("/a.bin"), "application/octet-stream");
}

TEST(AssetTable, NoMarkupServesNothing) {
    // With no /index.html there is no markup to fall back to.
    static const Packed only_script(std::vector<std::pair<std::string, std::string>>{{"/main.js", "x"}});
    EXPECT_EQ(serve_asset(only_script.table(), "/elsewhere", CONTENT_SECURITY_POLICY), std::nullopt);
}

std::string built_script() {
    std::ifstream in(LANXI_PAGE_SCRIPT, std::ios::binary);
    EXPECT_TRUE(in) << LANXI_PAGE_SCRIPT;
    // LANXI_PAGE_SCRIPT is a macro naming the built script's path; the file is read whole as raw
    // bytes.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a policy hash source: the 32-byte SHA-256 digest in base64, quoted with the sha256-
// prefix.
std::string sha256_source(const std::string& data) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

TEST(AssetTable, PackedPageIsThreeFilesWithOneHashedScript) {
    // The build bundles the page's modules into the one main.js that the
    // markup loads and the policy served with it hashes.
    AssetTable t = web_asset_table();
    std::vector<std::string> keys;
    for (const auto& e : t.entries()) keys.emplace_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/main.js", "/styles.css"}));

    std::string markup = t.get("/index.html").value();
    std::vector<std::string> scripts;
    // Each "<script" up to its closing ">", attributes as written; searching from at + 1 moves
    // past the tag just found.
    for (std::size_t at = markup.find("<script"); at != std::string::npos; at = markup.find("<script", at + 1))
        scripts.push_back(markup.substr(at, markup.find('>', at) - at + 1));
    EXPECT_EQ(scripts, std::vector<std::string>{"<script src=\"main.js\">"});

    auto script = serve_asset(t, "/main.js", CONTENT_SECURITY_POLICY);
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->body == built_script()) << "main.js is not the bundle the build wrote";
    std::string policy = serve_asset(t, "/", CONTENT_SECURITY_POLICY)->content_security_policy.value();
    // The policy must end by allowing the hash of the main.js actually served, so a script and
    // table that no longer match fail here.
    EXPECT_TRUE(policy.ends_with("; script-src 'self' " + sha256_source(std::string(script->body)))) << policy;
}

TEST(AppContext, VersionAndWindowSettings) {
    // Only three plain numbers parse: missing or extra parts, a pre-release tag, a leading zero
    // and letters are refused.
    EXPECT_EQ(parse_semantic_version("4.5.0")->minor, 5u);
    for (const char* bad : {"4.5", "4.5.0-rc1", "4.05.0", "", "4.5.0.0", "a.b.c"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    AppContext ctx = build_app_context(web_asset_table());
    EXPECT_EQ(ctx.main_window.title, "蓝汐v4.5");
    EXPECT_EQ(ctx.main_window.width, 1180);
    EXPECT_EQ(ctx.main_window.min_height, 620);
    EXPECT_TRUE(ctx.capability.grants("core:event:default"));
    EXPECT_FALSE(ctx.capability.grants("core:shell:default"));
    EXPECT_NE(ctx.page_object_script.find("window.lanxi"), std::string_view::npos);
    // A PNG file starts with one signature byte followed by the letters PNG, so byte 1 of the
    // first icon must be 'P'.
    EXPECT_EQ(ctx.icon_pngs[0].subspan(1, 3)[0], 'P');
}

}  // namespace
}  // namespace lanxi
