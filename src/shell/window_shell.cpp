#include "shell/window_shell.hpp"

#include "bootstrap/webview2_loader.hpp"
#include "commands/dispatch.hpp"
#include "loader/webview2_loader.h"
#include "mining/app_handle.hpp"
#include "platform/folders.hpp"
#include "platform/threads.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop_gtk.hpp"
#include "shell/event_pump.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/setup.hpp"
#include "text/json.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace lanxi {

namespace {

constexpr std::size_t STARTUP_STACK_BYTES = 8u * 1024u * 1024u;
constexpr const char* MESSAGE_HANDLER = "lanxi";
constexpr const char* STARTUP_FAILURE = "蓝汐助手启动失败";
// Name a WebDriver session reports as its browserName.
constexpr const char* AUTOMATION_APP_NAME = "lanxi";

[[noreturn]] void startup_failure(const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", STARTUP_FAILURE, description.c_str());
    std::fflush(stderr);
    _exit(1);
}

// ---- the application context, built on a thread with a large stack ----

struct StartupJob {
    std::optional<AssetTable> assets;
    std::optional<AppContext> context;
    std::string error;
};

void* run_startup_job(void* arg) {
    auto* job = static_cast<StartupJob*>(arg);
    try {
        job->context.emplace(build_app_context(std::move(*job->assets)));
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

AppContext build_context_on_startup_thread(AssetTable assets) {
    StartupJob job;
    job.assets.emplace(std::move(assets));
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, STARTUP_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_startup_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        _exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "%s\n", job.error.c_str());
        _exit(1);
    }
    return std::move(*job.context);
}

class ShellAppHandle final : public AppHandle {
public:
    explicit ShellAppHandle(Pump& pump) : pump_(pump) {}
    void emit(std::string_view event, std::string payload_json) override {
        pump_.push_event(event, std::move(payload_json));
    }
    void spawn(std::function<void()> task) override { spawn_detached(std::move(task)); }
    std::vector<SourceResult> fetch_group(std::span<const std::string> ids, const std::string& keyword) override {
        return fetch_source_group(ids, keyword);
    }

private:
    Pump& pump_;
};

// ---- the page's command channel ----


// The reply handle of one page call; answered on the main thread only.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    void finish(const std::string& envelope) {
        if (!reply_) return;
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        reply_.reset();
        context_.reset();
    }

private:
    Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    GObjectPtr<JSCContext> context_;
};

std::string resolved_envelope(const Json& value) { return to_compact(Json{{"ok", true}, {"value", value}}); }
std::string rejected_envelope(const std::string& text) { return to_compact(Json{{"ok", false}, {"error", text}}); }

// The shell's built-in commands and the permission each needs.
struct BuiltinCommand {
    std::string_view name;
    std::string_view permission;
};
constexpr std::array<BuiltinCommand, 2> BUILTIN_COMMANDS = {{
    {"plugin:event|listen", "core:event:default"},
    {"plugin:event|unlisten", "core:event:default"},
}};
constexpr std::string_view BUILTIN_PREFIX = "plugin:";

struct Shell {
    explicit Shell(ShellOptions options, AppContext ctx)
        : context(std::move(ctx)), handler(std::move(options.handler)), automation(options.automation) {}

    AppContext context;
    CommandHandler handler;
    bool automation;
    Pump pump;
    ShellAppHandle app{pump};
    GtkDialogs dialogs;
    GioDesktopOpener opener;
    AppServices services{app, dialogs, opener};
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

    bool page_is_ours() const {
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        std::string_view origin = ASSET_ORIGIN;
        return uri && std::string_view(uri).substr(0, origin.size()) == origin;
    }

    void run_builtin(CommandCall& call) {
        for (const BuiltinCommand& command : BUILTIN_COMMANDS) {
            if (command.name != call.name) continue;
            // The page's grant covers our own pages in the main window only.
            if (!page_is_ours() || context.capability.window != context.main_window.label ||
                !context.capability.grants(command.permission)) {
                call.reply->reject(call.name + " not allowed");
                return;
            }
            if (!take_arg<std::string>(call, "event")) return;
            call.reply->resolve(Json());
            return;
        }
        call.reply->reject(command_not_found_text(call.name));
    }

    void on_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
        auto pending = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
        std::optional<PageMessage> message;
        if (jsc_value_is_string(value)) {
            GCharPtr text(jsc_value_to_string(value));
            message = read_page_message(text.get());
        }
        if (!message) {
            pending->finish(rejected_envelope("invalid command message"));
            return;
        }
        Pump* pump_ptr = &pump;
        // Answers from task threads are carried over to the main thread.
        auto answer = [pending, pump_ptr](std::string envelope) {
            if (pump_ptr->on_main_thread()) {
                pending->finish(envelope);
            } else {
                pump_ptr->run_on_main([pending, envelope = std::move(envelope)] { pending->finish(envelope); });
            }
        };
        auto channel = std::make_shared<ReplyChannel>(
            [answer](const Json& v) { answer(resolved_envelope(v)); },
            [answer](const std::string& text) { answer(rejected_envelope(text)); });
        CommandCall call{std::move(message->name), std::move(message->args), channel};

        if (std::string_view(call.name).substr(0, BUILTIN_PREFIX.size()) == BUILTIN_PREFIX) {
            run_builtin(call);
            return;
        }
        std::string name = call.name;
        bool handled = handler(services, std::move(call));
        if (!handled && !channel->answered()) channel->reject(command_not_found_text(name));
    }
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    static_cast<Shell*>(data)->on_message(value, reply);
    return TRUE;
}

// ---- the asset scheme ----

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(shell->context.assets, path ? path : "", shell->context.content_security_policy);
    if (!served) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const auto size = static_cast<gint64>(served->body.size());
    g_autoptr(GBytes) bytes = g_bytes_new(served->body.data(), served->body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->media_type.c_str());
    // WebKit takes the headers over; Content-Type must be among them.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->media_type.c_str());
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only our own pages are shown; a dropped file or a stray link goes nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Our scheme on another host would be served the same files, with the page object in them.
    if (is_page_address(uri ? uri : "") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// ---- window and view ----

// The desktop's per-user folders, not LOCALAPPDATA: that variable only steers
// where the loader module is released. Not GLib's own: it takes a relative XDG
// value as it is, which the XDG rules make invalid.
std::string user_folder(XdgBase which) {
    const fs::path base = xdg_base_dir(which, g_get_home_dir()).value_or(fs::path("."));
    return (base / APP_IDENTIFIER).string();
}

// The web engine's environment, created through the loader module.
WebKitWebContext* create_web_context() {
    void* module = webview_module();
    if (!module) startup_failure("找不到 WebView2Loader.dll，无法创建主窗口");
    auto create = reinterpret_cast<CreateEnvironmentWithOptionsFn>(
        dlsym(module, "CreateCoreWebView2EnvironmentWithOptions"));
    if (!create) startup_failure("WebView2Loader.dll 缺少入口 CreateCoreWebView2EnvironmentWithOptions");
    void* environment = nullptr;
    int rc = create(user_folder(XdgBase::data).c_str(), user_folder(XdgBase::cache).c_str(), &environment);
    if (rc != LANXI_LOADER_OK || !environment) {
        char text[96];
        std::snprintf(text, sizeof text, "无法创建 WebView2 环境（0x%08X）", static_cast<unsigned>(rc));
        startup_failure(text);
    }
    return WEBKIT_WEB_CONTEXT(environment);
}

WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        static_cast<char*>(nullptr)));
}

GList* icon_list(const AppContext& context) {
    GList* list = nullptr;
    for (auto png : context.icon_pngs) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        bool ok = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
        ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
        GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
    }
    return list;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, AUTOMATION_APP_NAME);
    const SemanticVersion& version = static_cast<Shell*>(data)->context.version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Shell*>(data)->window); }

void create_main_window(Shell& shell) {
    const MainWindowSettings& settings = shell.context.main_window;
    shell.web_context = create_web_context();
    // Every page file comes from inside the program: no page cache is worth its memory.
    webkit_web_context_set_cache_model(shell.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(shell.web_context, ASSET_SCHEME, on_asset_request, &shell, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(shell.web_context), ASSET_SCHEME);
    if (shell.automation) {
        webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
        g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string page_object(shell.context.page_object_script);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(page_object.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), MESSAGE_HANDLER, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), &shell);

    shell.view = new_web_view(shell.web_context, content.get(), shell.automation);  // the view keeps content
    WebKitSettings* web_settings = webkit_web_view_get_settings(shell.view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    webkit_settings_set_enable_developer_extras(web_settings, settings.developer_tools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    // A form page needs no GPU compositing; without it the web process keeps
    // about a third of its memory (and no GL context under a software driver).
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
    shell.pump.set_view(shell.view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    shell.window = window;
    gtk_window_set_title(GTK_WINDOW(window), settings.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(settings.min_width);
    hints.min_height = static_cast<int>(settings.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), settings.resizable ? TRUE : FALSE);
    if (settings.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (GList* icons = icon_list(shell.context)) {
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        g_list_free_full(icons, g_object_unref);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string page = std::string(ASSET_ORIGIN) + "/" + settings.page;
    webkit_web_view_load_uri(shell.view, page.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
}

}  // namespace

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

bool invoke_handler_shim(AppServices& services, CommandCall call) {
    return run_invoke_command(services, std::move(call));
}

bool automation_requested(const std::vector<std::string>& args) {
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--automation") return true;
    return false;
}

void run_shell(ShellOptions options) {
    AppContext context = build_context_on_startup_thread(std::move(options.assets));
    if (!gtk_init_check(nullptr, nullptr)) startup_failure("无法连接到图形界面（DISPLAY）");
    // One per process; the process ends without destroying it.
    static std::optional<Shell> shell;
    shell.emplace(std::move(options), std::move(context));
    create_main_window(*shell);
    on_setup(shell->app);
    gtk_main();
    // Detached tasks may still use process-wide objects: no destructors run.
    std::fflush(stdout);
    _exit(0);
}

void run_window_shell(const std::vector<std::string>& args) {
    run_shell(ShellOptions{invoke_handler_shim, web_asset_table(), automation_requested(args)});
}

}  // namespace lanxi
