#pragma once
// What tests share about their surroundings: a temporary folder of their own,
// and environment variables put back as they were.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lanxi::testing {

// A fresh temporary folder, removed with all it holds when the object goes.
class TempFolder {
public:
    TempFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "lanxi-test-XXXXXX").string();
        if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may have taken its own rights on the folder away.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Saves environment variables and, when it goes, sets them back or unsets
// the ones that were not set.
class EnvGuard {
public:
    // Saves the variables named; the test changes them as it needs.
    explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) {
            const char* v = std::getenv(n.c_str());
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    // Saves `name` and sets it to `value`.
    static EnvGuard set(const std::string& name, const std::string& value) { return EnvGuard(Setting{}, name, value); }
    ~EnvGuard() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i]) setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            else unsetenv(names_[i].c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    struct Setting {};
    EnvGuard(Setting, const std::string& name, const std::string& value) : EnvGuard(std::vector<std::string>{name}) {
        setenv(name.c_str(), value.c_str(), 1);
    }

    std::vector<std::string> names_;
    std::vector<std::optional<std::string>> saved_;
};

}  // namespace lanxi::testing
