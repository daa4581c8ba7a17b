#pragma once
// A command call from the page: name, JSON arguments and a reply channel that
// is answered exactly once. Independent of any window.
#include "text/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanxi {

class AppHandle;
class Dialogs;
class DesktopOpener;

class ReplyChannel {
public:
    using ResolveFn = std::function<void(const Json&)>;
    using RejectFn = std::function<void(const std::string&)>;

    ReplyChannel(ResolveFn resolve, RejectFn reject)
        : resolve_(std::move(resolve)), reject_(std::move(reject)) {}

    // Each call after the first one is a broken invariant.
    void resolve(const Json& value);
    void reject(const std::string& text);
    bool answered() const { return answered_.load(); }

private:
    void claim();
    ResolveFn resolve_;
    RejectFn reject_;
    std::atomic<bool> answered_{false};
};

struct CommandCall {
    std::string name;
    Json args = Json::object();
    std::shared_ptr<ReplyChannel> reply;
};

// What command bodies reach beyond the process-wide state.
struct AppServices {
    AppHandle& app;
    Dialogs& dialogs;
    DesktopOpener& opener;
};

// Argument readers of the command layer. Each gives the value, or rejects the
// call with the command layer's refusal text and gives none.
std::optional<std::string> read_required_text(CommandCall& call, const char* key);
// Missing or null gives `fallback`.
std::optional<std::string> read_optional_text(CommandCall& call, const char* key, const std::string& fallback);
std::optional<bool> read_required_bool(CommandCall& call, const char* key);
std::optional<std::uint64_t> read_required_unsigned(CommandCall& call, const char* key);

// The command layer's refusal texts.
std::string missing_argument_text(const std::string& command, const char* key);
std::string invalid_argument_text(const std::string& command, const char* key, const std::string& description);

}  // namespace lanxi
