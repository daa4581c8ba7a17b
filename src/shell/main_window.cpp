/*
 * Builds the single browser window: a web context with the asset scheme and optional automation, a
 * content manager carrying the page-object script and the page bridge, and a view made from both.
 * It then wraps the view in a GTK window and loads the start page. The view pointer is handed to
 * the pump, the bridge and the automation target before the first load, so events, page calls and
 * automation all address the same view. Closing from the page destroys the window, and destroying
 * the window ends the GTK main loop.
 */
#include "shell/main_window.hpp"

#include "shell/asset_scheme.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/web_context.hpp"

#include <string>

namespace lanxi {

namespace {

// The context, content manager and automation flag are construct-only properties of a web view, so
// they go through g_object_new rather than setters. The argument list ends with a typed null
// sentinel for the varargs call.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content, bool automation) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        static_cast<char*>(nullptr)));
}

// Decodes each PNG in turn. Close runs even after a failed write so the loader is finished, and a
// bad image is only skipped. The pixbuf belongs to the loader, which is dropped at the end of the
// iteration, so the list takes its own reference. Returns null when no image decodes.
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

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

void create_main_window(Shell& shell) {
    const MainWindowSettings& settings = shell.context.main_window;
    WebKitWebContext* web_context = create_web_context();
    // Every page file comes from inside the program: no page cache is worth its memory.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The scheme and automation go on the context before the view exists, since the view takes its
    // context at construction.
    register_asset_scheme(web_context, shell.context);
    if (shell.automation) allow_automation(web_context, shell.automation_target);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::string page_object(shell.context.page_object_script);
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(page_object.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    // The script and the bridge are in place before the first load, so the page object exists at
    // document start and its first calls find a handler.
    connect_page_bridge(content.get(), shell.bridge);

    WebKitWebView* view = new_web_view(web_context, content.get(), shell.automation);  // the view keeps content
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(web_settings, TRUE);
    webkit_settings_set_enable_developer_extras(web_settings, settings.developer_tools ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    // A form page needs no GPU compositing; without it the web process keeps
    // about a third of its memory (and no GL context under a software driver).
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    keep_view_on_own_pages(view);
    shell.pump.set_view(view);
    shell.bridge.view = view;
    shell.automation_target.view = view;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    std::string page = std::string(ASSET_ORIGIN) + "/" + settings.page;
    webkit_web_view_load_uri(view, page.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

}  // namespace lanxi
