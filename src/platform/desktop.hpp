#pragma once
// Modal dialogs and "open with the desktop": served by GTK/GIO in the window,
// by fakes in tests.
#include <optional>
#include <string>
#include <vector>

namespace lanxi {

struct FileFilter {
    std::string caption;  // e.g. "文本文件 (*.txt)"
    std::string pattern;  // e.g. "*.txt"
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Modal folder chooser without an owner window; none when cancelled or failed.
    virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
    // Modal file chooser without an owner window, first filter selected;
    // none when cancelled or failed.
    virtual std::optional<std::string> choose_file(const std::string& title,
                                                   const std::vector<FileFilter>& filters) = 0;
};

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // Opens a web address, or a local folder or file given as a path.
    // True when the desktop accepted it.
    virtual bool open_uri(const std::string& address) = 0;
    virtual bool open_path(const std::string& path) = 0;
};

}  // namespace lanxi
