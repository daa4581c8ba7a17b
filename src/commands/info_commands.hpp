#pragma once
// The information, document and link commands of the page.
#include "commands/command.hpp"
#include "text/json.hpp"

#include <string>
#include <string_view>

namespace lanxi {

// The built-in identity. The default mining settings that app_info shows are
// MineConfig's own.
struct AppIdentity {
    std::string soft_id;
    std::string soft_name;
    std::string version;
    std::string web_base_url;  // no trailing "/"
    std::string ip_echo_url;   // ends in "/"
};

AppIdentity app_identity();
// The maker's site, without a trailing "/".
std::string site_url();
// "{web_base_url}/{soft_id}.html", both parts trimmed, the base without trailing "/".
std::string build_help_url(const AppIdentity& identity);

// True when `address` is `base` itself or goes on after it with "/", "?" or
// "#", so that it stays on the base's host (and under its path).
bool is_address_under(std::string_view address, std::string_view base);

// The built-in texts, lines ended by CR LF (change log) or LF (documents).
std::string changelog_text();
std::string user_agreement_text();
std::string legal_notice_text();

inline constexpr const char* URL_NOT_ALLOWED_TEXT = "不支持的地址";
inline constexpr const char* URL_NOT_HTTP_TEXT = "只允许打开 http/https 地址";
inline constexpr const char* URL_INVALID_TEXT = "非法地址";
inline constexpr const char* URL_OPEN_FAILED_TEXT = "打开浏览器失败";

// Command bodies: each reads its own arguments.
Result<Json> cmd_app_info(const CommandCall& call, AppServices& services);   // no arguments
Result<Json> cmd_changelog(const CommandCall& call, AppServices& services);  // no arguments
Result<Json> cmd_doc_text(const CommandCall& call, AppServices& services);   // `kind`
Result<Json> cmd_open_url(const CommandCall& call, AppServices& services);   // `which`
Result<Json> cmd_open_path(const CommandCall& call, AppServices& services);  // `path`
// Starts the public-IP lookup as a task that answers the call.
void cmd_fetch_ip_info(CommandCall& call, AppServices& services);  // no arguments

}  // namespace lanxi
