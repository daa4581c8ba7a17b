#pragma once
// The dialogs and "open with the desktop" of the window: GTK and GIO.
// Main thread only.
#include "platform/desktop.hpp"

namespace lanxi {

class GtkDialogs final : public Dialogs {
public:
    std::optional<std::string> choose_folder(const std::string& title) override;
    std::optional<std::string> choose_file(const std::string& title, const std::vector<FileFilter>& filters) override;
};

class GioDesktopOpener final : public DesktopOpener {
public:
    bool open_uri(const std::string& address) override;
    bool open_path(const std::string& path) override;
};

}  // namespace lanxi
