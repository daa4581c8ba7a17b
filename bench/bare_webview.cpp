// The yardstick for the window's start-up: a bare GTK window holding a WebKit
// view that shows one line, at the real window's default size. With
// --automation it takes a WebDriver session the way the real program does, so
// bench/window_bench.py measures both the same way.
#include "shell/app_context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

// The name a WebDriver session reports as its browserName.
constexpr const char* BROWSER_NAME = "bare_webview";
constexpr const char* PAGE = "<!DOCTYPE html><meta charset=\"utf-8\"><title>bare</title><p>bare web view</p>";

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
    webkit_application_info_set_name(info, BROWSER_NAME);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), view);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bare_webview: no display\n");
        return 1;
    }
    g_autoptr(WebKitWebContext) context = webkit_web_context_new();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-controlled-by-automation", automation ? TRUE : FALSE,
                                              static_cast<char*>(nullptr)));
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    }

    const lanxi::MainWindowSettings settings;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    gtk_container_add(GTK_CONTAINER(window), view);  // the window owns the view
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
