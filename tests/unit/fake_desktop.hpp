#pragma once
// Desktop fakes for command tests: dialogs that are always cancelled and an
// opener that always refuses.
#include "platform/desktop.hpp"

namespace lanxi::testing {

class NoDialogs : public Dialogs {
public:
    std::optional<std::string> choose_folder(const std::string&) override { return std::nullopt; }
    std::optional<std::string> choose_file(const std::string&, const std::vector<FileFilter>&) override {
        return std::nullopt;
    }
};

class NoOpener : public DesktopOpener {
public:
    bool open_uri(const std::string&) override { return false; }
    bool open_path(const std::string&) override { return false; }
};

}  // namespace lanxi::testing
