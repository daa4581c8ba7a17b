#pragma once
// Desktop fakes for command tests: dialogs that are always cancelled, an
// opener that always refuses and one that records what it is given.
#include "platform/desktop.hpp"

#include <string>
#include <vector>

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

class RecordingOpener : public DesktopOpener {
public:
    bool accept = true;
    std::vector<std::string> uris, paths;
    bool open_uri(const std::string& address) override {
        uris.push_back(address);
        return accept;
    }
    bool open_path(const std::string& path) override {
        paths.push_back(path);
        return accept;
    }
};

}  // namespace lanxi::testing
