#include "shell/desktop_gtk.hpp"

#include "shell/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <string>

namespace lanxi {

namespace {

// A modal chooser without an owner window, with a cancel and an accept button.
GtkWidget* new_chooser(const std::string& title, GtkFileChooserAction action, const char* accept) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "取消", GTK_RESPONSE_CANCEL,
                                                    accept, GTK_RESPONSE_ACCEPT, static_cast<char*>(nullptr));
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return dialog;
}

// Runs the dialog to its end; the chosen file name on accept.
std::optional<std::string> run_chooser(GtkWidget* dialog) {
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (name) chosen = std::string(name.get());
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

// GTK 3 patterns are case-sensitive; the desktop's file dialogs are not: "*.txt"
// becomes "*.[tT][xX][tT]".
std::string caseless_pattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        if (g_ascii_isalpha(c)) {
            out += '[';
            out += g_ascii_tolower(c);
            out += g_ascii_toupper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

bool launch_uri(const char* uri) {
    GError* raw = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &raw);
    GErrorPtr error(raw);
    return ok;
}

}  // namespace

std::optional<std::string> GtkDialogs::choose_folder(const std::string& title) {
    return run_chooser(new_chooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择"));
}

std::optional<std::string> GtkDialogs::choose_file(const std::string& title, const std::vector<FileFilter>& filters) {
    GtkWidget* dialog = new_chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "打开");
    bool first = true;
    for (const FileFilter& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
        gtk_file_filter_set_name(filter, f.caption.c_str());
        gtk_file_filter_add_pattern(filter, caseless_pattern(f.pattern).c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
        if (first) gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
        first = false;
    }
    return run_chooser(dialog);
}

bool GioDesktopOpener::open_uri(const std::string& address) { return launch_uri(address.c_str()); }

bool GioDesktopOpener::open_path(const std::string& path) {
    if (path.empty()) return false;
    // Relative paths count from the current folder, as the desktop would take them.
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    if (!g_file_query_exists(file.get(), nullptr)) return false;
    GCharPtr uri(g_file_get_uri(file.get()));
    return uri && launch_uri(uri.get());
}

}  // namespace lanxi
