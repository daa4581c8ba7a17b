/*
 * Implements the reply channel and the argument readers that command bodies use. A ReplyChannel
 * guards its resolve and reject callbacks with an atomic flag, so the first answer wins and any
 * later one throws; answer and answer_exception route a Result or a caught exception through it.
 * The read_arg specialisations share find_arg and read_required, so every command refuses missing
 * or mistyped arguments with the same texts, and read_page_message turns the page's raw JSON text
 * into a name and arguments.
 */
#include "commands/command.hpp"

#include <cstdio>
#include <stdexcept>

namespace lanxi {

void ReplyChannel::claim() {
    // exchange sets the flag and returns its old value in one atomic step, so of two racing
    // answers exactly one passes.
    if (answered_.exchange(true)) throw std::logic_error("command answered twice");
}

void ReplyChannel::resolve(const Json& value) {
    claim();
    // An empty callback still marks the call as answered.
    if (resolve_) resolve_(value);
}

void ReplyChannel::reject(const std::string& text) {
    claim();
    if (reject_) reject_(text);
}

// For command "open" and key "path" this gives: invalid args `path` for command `open`: command
// open missing required key path.
std::string missing_argument_text(const std::string& command, const char* key) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
}

std::string invalid_argument_text(const std::string& command, const char* key, const std::string& description) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + description;
}

void answer(ReplyChannel& reply, const Result<Json>& outcome) {
    if (outcome)
        reply.resolve(*outcome);
    else
        reply.reject(outcome.error());
}

void answer_exception(ReplyChannel& reply, std::string_view command) {
    const std::string text = current_exception_text();
    // An exception after the reply went out can only be logged, since a second reject would throw
    // from claim.
    if (!reply.answered()) {
        reply.reject(COMMAND_FAILED_PREFIX + text);
        return;
    }
    std::fprintf(stderr, "command %.*s ended with an exception: %s\n", static_cast<int>(command.size()),
                 command.data(), text.c_str());
}

namespace {

const Json* find_arg(const CommandCall& call, const char* key) {
    // Args that are not an object, such as an array or null, make every key count as missing.
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

Failure mistyped(const CommandCall& call, const char* key, const Json& value, const char* expected) {
    return Failure{invalid_argument_text(call.name, key,
                                         std::string("invalid type: ") + value.type_name() + ", expected " + expected)};
}

// A required argument that `holds` accepts, as a T.
template <class T>
Result<T> read_required(const CommandCall& call, const char* key, bool (*holds)(const Json&), const char* expected) {
    const Json* v = find_arg(call, key);
    if (!v) return Failure{missing_argument_text(call.name, key)};
    if (!holds(*v)) return mistyped(call, key, *v, expected);
    return v->get<T>();
}

}  // namespace

template <>
Result<std::string> read_arg<std::string>(const CommandCall& call, const char* key) {
    return read_required<std::string>(call, key, [](const Json& v) { return v.is_string(); }, "a string");
}

template <>
Result<bool> read_arg<bool>(const CommandCall& call, const char* key) {
    return read_required<bool>(call, key, [](const Json& v) { return v.is_boolean(); }, "a boolean");
}

template <>
Result<std::uint64_t> read_arg<std::uint64_t>(const CommandCall& call, const char* key) {
    // "-0", fractions and exponents parse as other number kinds: not unsigned.
    return read_required<std::uint64_t>(call, key, [](const Json& v) { return v.is_number_unsigned(); }, "u64");
}

template <>
Result<std::optional<std::string>> read_arg<std::optional<std::string>>(const CommandCall& call, const char* key) {
    const Json* v = find_arg(call, key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return mistyped(call, key, *v, "a string");
    return std::optional<std::string>(v->get<std::string>());
}

template <>
Result<const Json*> read_arg<const Json*>(const CommandCall& call, const char* key) {
    const Json* v = find_arg(call, key);
    if (!v) return Failure{missing_argument_text(call.name, key)};
    // The pointer aims into call.args, so it is valid only while the call lives and its args stay
    // unchanged.
    return v;
}

std::optional<PageMessage> read_page_message(std::string_view text) {
    std::optional<Json> message = parse_bounded_json(text, PAGE_MESSAGE_MAX_DEPTH, TooDeep::refuse);
    if (!message || !message->is_object()) return std::nullopt;
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return std::nullopt;
    // The name is moved out of the parsed tree, which is discarded when the function returns.
    PageMessage read{std::move(cmd->get_ref<std::string&>())};
    // Moved, not copied: a copy of a tree recurses once per level.
    if (auto args = message->find("args"); args != message->end()) read.args = std::move(*args);
    return read;
}

}  // namespace lanxi
