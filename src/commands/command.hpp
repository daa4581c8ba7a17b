#pragma once
// A command call from the page: name, JSON arguments and a reply channel that
// is answered exactly once. Independent of any window.
#include "platform/result.hpp"
#include "text/json.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// What a message of the page carries: {"cmd": name, "args": value}, `args`
// being {} when it is missing.
struct PageMessage {
    std::string name;
    Json args = Json::object();
};

// The message in `text`; none when it is no JSON, is not an object with a
// text "cmd", or nests deeper than PAGE_MESSAGE_MAX_DEPTH (checked before
// any deeper level is built).
std::optional<PageMessage> read_page_message(std::string_view text);

// What command bodies reach beyond the process-wide state.
struct AppServices {
    AppHandle& app;
    Dialogs& dialogs;
    DesktopOpener& opener;
};

// A body that answers in place gives the reply or the refusal text, and the
// dispatcher answers the call with it. A task body hands the call to a task
// it spawns (services.app.spawn), which answers it when it ends.
using InPlaceBody = Result<Json> (*)(const CommandCall&, AppServices&);
using TaskBody = void (*)(CommandCall&, AppServices&);

// Resolves with the value, or rejects with the failure's text.
void answer(ReplyChannel& reply, const Result<Json>& outcome);

// Leads the refusal of a command that an exception ended, before its text.
inline constexpr const char* COMMAND_FAILED_PREFIX = "命令出错：";

// Inside a catch block: rejects the call with COMMAND_FAILED_PREFIX and the
// exception's text, or, when it was answered already, tells of the exception
// on stderr.
void answer_exception(ReplyChannel& reply, std::string_view command);

// The argument `key` as a T, or the command layer's refusal text when it is
// missing or of another type. T is std::string, bool, std::uint64_t (a
// non-negative integer), std::optional<std::string> (missing or null give
// none) or const Json* (any value, pointing into call.args: never copied).
template <class T>
Result<T> read_arg(const CommandCall& call, const char* key);
template <>
Result<std::string> read_arg<std::string>(const CommandCall& call, const char* key);
template <>
Result<bool> read_arg<bool>(const CommandCall& call, const char* key);
template <>
Result<std::uint64_t> read_arg<std::uint64_t>(const CommandCall& call, const char* key);
template <>
Result<std::optional<std::string>> read_arg<std::optional<std::string>>(const CommandCall& call, const char* key);
template <>
Result<const Json*> read_arg<const Json*>(const CommandCall& call, const char* key);

// For a body that answers the call itself: the argument, or the call rejected
// with the refusal text and none.
template <class T>
std::optional<T> take_arg(CommandCall& call, const char* key) {
    Result<T> value = read_arg<T>(call, key);
    if (!value) {
        call.reply->reject(value.error());
        return std::nullopt;
    }
    return std::move(value).value();
}
inline std::optional<std::string> read_required_text(CommandCall& call, const char* key) {
    return take_arg<std::string>(call, key);
}
inline std::optional<std::uint64_t> read_required_unsigned(CommandCall& call, const char* key) {
    return take_arg<std::uint64_t>(call, key);
}

// The command layer's refusal texts.
std::string missing_argument_text(const std::string& command, const char* key);
std::string invalid_argument_text(const std::string& command, const char* key, const std::string& description);

}  // namespace lanxi
