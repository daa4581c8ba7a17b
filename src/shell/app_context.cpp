/*
 * Builds the window's read-only context from compile-time constants and embedded files, checks
 * page addresses against the asset origin, and parses the package version strictly into three
 * numbers.
 */
#include "shell/app_context.hpp"

#include "commands/info_commands.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace lanxi {

bool is_page_address(std::string_view address) {
    return is_address_under(address, ASSET_ORIGIN) || address == "about:blank";
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    unsigned parts[3];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Example: "4.5" ends after two parts, so the third pass finds p == end and fails.
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        // No leading zeros, as semantic versions require.
        if (p != end && *p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;
        // For an unsigned target from_chars refuses a sign and reports overflow as an error, so
        // "-1" or a part too large for unsigned gives no version.
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p) return std::nullopt;
        p = next;
    }
    // Trailing text such as "-rc1" or a fourth part is refused.
    if (p != end) return std::nullopt;
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

bool Capability::grants(std::string_view permission) const {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

AppContext build_app_context(AssetTable assets) {
    auto version = parse_semantic_version(PACKAGE_VERSION);
    // A malformed built-in version stops start-up before any window is made.
    if (!version) throw std::runtime_error("invalid package version");
    return AppContext{PRODUCT_NAME,
                      *version,
                      APP_IDENTIFIER,
                      MainWindowSettings{},
                      CONTENT_SECURITY_POLICY,
                      Capability{},
                      {icon_png_32(), icon_png_128()},
                      page_object_script(),
                      std::move(assets)};
}

}  // namespace lanxi
