/*
 * Implements the page's information, document and link commands: the built-in identity and texts,
 * help and site addresses built from build-time constants, and the checks on which addresses may
 * be opened. Most bodies answer in place with JSON. cmd_open_url and cmd_open_path go through the
 * services' opener. cmd_fetch_ip_info instead spawns a task that resolves the reply later.
 */
#include "commands/info_commands.hpp"

#include "api/ip_info.hpp"
#include "mining/app_handle.hpp"
#include "mining/mine_config.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

#include <initializer_list>
#include <string_view>

namespace lanxi {

namespace {

std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

// Every line, the last included, is followed by `end`: {"a", "b"} with "\n" gives "a\nb\n".
std::string join_lines(std::initializer_list<std::string_view> lines, std::string_view end) {
    std::string out;
    for (std::string_view line : lines) {
        out += line;
        out += end;
    }
    return out;
}

}  // namespace

bool is_address_under(std::string_view address, std::string_view base) {
    if (!address.starts_with(base)) return false;
    // The base must end where a host or path part ends: "https://a.test" is no
    // prefix of "https://a.test.evil/" nor of "https://a.test@evil/".
    const std::string_view rest = address.substr(base.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

AppIdentity app_identity() {
    // The web base is stripped of trailing slashes here, so build_help_url and is_address_under
    // can append to it or compare with it without doubling '/'.
    return AppIdentity{"lanxi",
                       "蓝汐助手",
                       LANXI_DISPLAY_VERSION,
                       without_trailing_slashes(LANXI_WEB_BASE_URL),
                       "https://api.ipify.org/"};
}

std::string site_url() { return without_trailing_slashes(LANXI_SITE_URL); }

std::string build_help_url(const AppIdentity& identity) {
    return without_trailing_slashes(trim(identity.web_base_url)) + "/" + std::string(trim(identity.soft_id)) + ".html";
}

std::string changelog_text() {
    return join_lines(
        {
            "v4.5",
            "1. 采集来源共 13 个，全部经过实测能稳定出词 —— 百度下拉/移动下拉、360 下拉、",
            "   神马相关/下拉、搜狗下拉、B站下拉、爱奇艺搜索/下拉、QQ音乐下拉、",
            "   淘宝下拉、拼多多下拉、必应下拉。",
            "   （本轮做了一次来源体检，用 --srccheck 可随时复现。拿不到词或时好时坏的来源全部移除：百度相关、百度移动相关、",
            "   搜狗搜索、丁香医生、360 良医、360 相关搜索、搜狐视频、优酷、",
            "   YouTube、Google、1688、京东、腾讯下拉；",
            "   其中腾讯下拉已改用 QQ音乐下拉。）",
            "   另外剔除了混进结果的纯数字/符号杂词（如年份、时长、页码）。",
            "2. 采集引擎：广度优先扩展，边采边存；支持查询延时、挖掘数量、来源并发数。",
            "3. 来源表现实时标注：每个来源后面显示最近一次出词量（绿=有词 / 黄=失败），",
            "   鼠标悬停可看成功次数、失败次数、累计词数与最近错误。",
            "4. 结果过滤：违禁词过滤、长度限制、必须包含原词、自动去重。",
            "   采集设置（含\"必须包含原词\"）会自动保存，下次打开仍是上次的选择。",
            "5. 结果导出：一键导出 TXT / CSV，可选择保存目录。",
            "6. 挂机模式：监视「待使用关键词目录」，有新 txt 就自动采集并归档到「已完成」，",
            "   主要配合其他软件使用。",
            "7. 关键词文件导入（兼容 UTF-8 / GBK 编码的 txt）。",
            "8. 界面：左侧功能导航支持折叠为图标，右侧为功能工作区；折叠按钮在左下角。",
            "9. 单文件交付：整个程序只有一个 exe，运行时自动释放所需组件，不依赖任何外部文件。",
            "",
            "v4.3 及更早",
            "1. 支持百度/360/神马/搜狗等搜索引擎蓝汐。",
            "2. 支持挂机模式，兼容配套软件。",
            "3. 支持违禁词过滤与结果导出。",
        },
        "\r\n");
}

std::string user_agreement_text() {
    return join_lines(
        {
            "用户协议",
            "",
            "一、软件说明",
            "    本软件（墨瓦蓝汐工具）是一款关键词研究辅助工具，通过公开的搜索建议接口，",
            "    帮助站长、自媒体与电商运营人员收集与主题词相关的长尾关键词。",
            "",
            "二、您的责任",
            "    1. 您应对使用本软件采集、导出、发布的内容承担全部责任，确保其合法合规。",
            "    2. 不得使用本软件从事任何违反法律法规、侵犯他人权益的活动。",
            "    3. 采集请求受\"查询延时\"\"挖掘数量\"限制，请勿恶意加大频率对目标站点造成压力。",
            "",
            "三、免责",
            "    各来源网站的接口由第三方提供，可能随时变更、限制或失效，本软件不保证任一来源",
            "    始终可用。因第三方接口变化导致的结果缺失，不视为软件故障。",
            "",
            "四、其他",
            "    本协议最终解释权归软件作者所有。继续使用即视为您已阅读并同意本协议全部条款。",
        },
        "\n");
}

std::string legal_notice_text() {
    return join_lines(
        {
            "法律说明",
            "",
            "一、软件性质",
            "    本软件为关键词采集辅助工具，仅提供技术能力，不对使用者采集、加工、发布的内容",
            "    承担任何编辑、审核或担保责任。",
            "",
            "二、数据来源",
            "    本软件通过公开可访问的搜索建议接口获取关键词建议，不破解、不绕过任何访问控制，",
            "    不存储第三方站点的用户数据。",
            "",
            "三、合规使用",
            "    使用者应遵守《中华人民共和国网络安全法》《中华人民共和国数据安全法》",
            "    《中华人民共和国个人信息保护法》及所在地相关法律法规，不得将本软件用于：",
            "    1. 制作、传播违法违规信息；",
            "    2. 侵犯他人知识产权、商业秘密或个人隐私；",
            "    3. 对任何网站实施超出正常使用范围的自动化访问或攻击。",
            "",
            "四、知识产权",
            "    软件本身的著作权归作者所有。使用者通过软件获得的关键词数据，其权利归属与使用",
            "    责任由使用者自行判断与承担。",
            "",
            "五、免责声明",
            "    因使用或无法使用本软件所产生的任何直接或间接损失，作者不承担赔偿责任。",
            "    请在遵守法律与目标网站规则的前提下合理使用本工具。",
        },
        "\n");
}

Result<Json> cmd_app_info(const CommandCall&, AppServices&) {
    AppIdentity id = app_identity();
    // When exe_path gives nothing, the reply carries an empty "exe_path" rather than failing.
    auto self = exe_path();
    // The defaults shown come from a default-constructed MineConfig, so they follow MineConfig's
    // own initialisers.
    const MineConfig settings;
    Json defaults{{"concurrency", settings.concurrency},
                  {"delay_ms", settings.delay_ms},
                  {"max_count", settings.max_count},
                  {"max_len", settings.max_len},
                  {"min_len", settings.min_len}};
    return Json{{"defaults", std::move(defaults)},
                {"exe_path", self ? path_to_display(*self) : std::string()},
                {"help_url", build_help_url(id)},
                {"save_dir", default_save_dir()},
                {"soft_id", id.soft_id},
                {"soft_name", id.soft_name},
                {"version", id.version}};
}

Result<Json> cmd_changelog(const CommandCall&, AppServices&) {
    return Json{{"text", std::string(trim(changelog_text()))}};
}

Result<Json> cmd_doc_text(const CommandCall& call, AppServices&) {
    auto kind = read_arg<std::string>(call, "kind");
    if (!kind) return kind.failure();
    // Only "legal" selects the legal notice; any other `kind`, including an empty one, gives the
    // user agreement and its title.
    bool legal = *kind == "legal";
    std::string text = legal ? legal_notice_text() : user_agreement_text();
    return Json{{"text", std::string(trim(text))}, {"title", legal ? "法律说明" : "用户协议"}};
}

Result<Json> cmd_open_url(const CommandCall& call, AppServices& services) {
    auto which = read_arg<std::string>(call, "which");
    if (!which) return which.failure();
    const AppIdentity id = app_identity();
    const std::string site = site_url();
    std::string chosen;
    // `which` is either one of the names "help" and "site", or a full address under the web base,
    // the site, or the site's http form.
    if (*which == "help") {
        chosen = build_help_url(id);
    } else if (*which == "site") {
        chosen = site;
    } else {
        std::string plain_site = site.starts_with("https://") ? "http://" + site.substr(8) : site;
        if (!is_address_under(*which, id.web_base_url) && !is_address_under(*which, site) &&
            !is_address_under(*which, plain_site)) {
            return Failure{URL_NOT_ALLOWED_TEXT};
        }
        chosen = *which;
    }
    // The named choices go through the same scheme and character checks as an address given by the
    // page.
    std::string address(trim(chosen));
    if (!address.starts_with("http://") && !address.starts_with("https://")) {
        return Failure{URL_NOT_HTTP_TEXT};
    }
    if (address.find_first_of(" \"") != std::string::npos) {
        return Failure{URL_INVALID_TEXT};
    }
    if (!services.opener.open_uri(address)) {
        return Failure{URL_OPEN_FAILED_TEXT};
    }
    return Json(chosen);
}

Result<Json> cmd_open_path(const CommandCall& call, AppServices& services) {
    auto path = read_arg<std::string>(call, "path");
    if (!path) return path.failure();
    std::string target = is_blank(*path) ? default_save_dir() : user_folder_path(*path).string();
    // A NUL would cut the path short for the opener; such a path opens nothing.
    bool ok = !path_holds_nul(target) && services.opener.open_path(target);
    // The reply is an object even when opening fails: ok false, together with the path that was
    // tried.
    return Json{{"ok", ok}, {"path", target}};
}

void cmd_fetch_ip_info(CommandCall& call, AppServices& services) {
    // The task holds only the shared reply pointer, so it does not depend on the call object once
    // it is spawned.
    services.app.spawn([reply = call.reply] {
        try {
            reply->resolve(fetch_ip_info_task(app_identity().ip_echo_url));
        } catch (...) {
            answer_exception(*reply, "fetch_ip_info");
        }
    });
}

}  // namespace lanxi
