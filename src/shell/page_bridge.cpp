/*
 * Receives page calls posted to the script message handler, parses each into a name and arguments,
 * and routes it either to the two built-in event commands or to the shell's command handler. Every
 * call gets a reply channel wrapping the WebKit reply handle. Answers given off the main thread
 * are carried back through the pump, and each handle is answered at most once with a JSON
 * envelope. Exceptions stop at the signal handler and become a rejection on the channel when one
 * exists.
 */
#include "shell/page_bridge.hpp"

#include "commands/command.hpp"
#include "platform/result.hpp"
#include "shell/gobject_ptr.hpp"
#include "text/json.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lanxi {

namespace {

constexpr const char* MESSAGE_HANDLER = "lanxi";

// The reply handle of one page call; answered on the main thread only.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    // A second finish does nothing because the reply is released after the first; the context is
    // dropped with it.
    void finish(const std::string& envelope) {
        if (!reply_) return;
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        reply_.reset();
        context_.reset();
    }

private:
    Handle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
    GObjectPtr<JSCContext> context_;
};

// For example, a rejection with text x becomes {"ok":false,"error":"x"}; a resolution carries its
// value under "value".
std::string resolved_envelope(const Json& value) { return to_compact(Json{{"ok", true}, {"value", value}}); }
std::string rejected_envelope(const std::string& text) { return to_compact(Json{{"ok", false}, {"error", text}}); }

// The shell's built-in commands and the permission each needs.
struct BuiltinCommand {
    std::string_view name;
    std::string_view permission;
};
constexpr std::array<BuiltinCommand, 2> BUILTIN_COMMANDS = {{
    {"plugin:event|listen", "core:event:default"},
    {"plugin:event|unlisten", "core:event:default"},
}};
constexpr std::string_view BUILTIN_PREFIX = "plugin:";

// Compares only the start of the view's current address with the asset origin; no view or no
// address counts as not ours.
bool page_is_ours(const PageBridge& bridge) {
    const char* uri = bridge.view ? webkit_web_view_get_uri(bridge.view) : nullptr;
    std::string_view origin = ASSET_ORIGIN;
    return uri && std::string_view(uri).substr(0, origin.size()) == origin;
}

void run_builtin(const PageBridge& bridge, CommandCall& call) {
    const AppContext& context = bridge.context;
    for (const BuiltinCommand& command : BUILTIN_COMMANDS) {
        if (command.name != call.name) continue;
        // The page's grant covers our own pages in the main window only.
        if (!page_is_ours(bridge) || context.capability.window != context.main_window.label ||
            !context.capability.grants(command.permission)) {
            call.reply->reject(call.name + " not allowed");
            return;
        }
        // When the event argument cannot be taken, the call ends here without a resolve.
        if (!take_arg<std::string>(call, "event")) return;
        call.reply->resolve(Json());
        return;
    }
    call.reply->reject(command_not_found_text(call.name));
}

// The call's channel: answers from task threads are carried over to the main thread.
std::shared_ptr<ReplyChannel> reply_channel(Pump& pump, std::shared_ptr<PendingReply> pending) {
    Pump* pump_ptr = &pump;
    // The lambda holds the pending reply by shared pointer, so it lives until every copy of the
    // channel and any job queued on the main loop is gone.
    auto answer = [pending, pump_ptr](std::string envelope) {
        if (pump_ptr->on_main_thread()) {
            pending->finish(envelope);
        } else {
            pump_ptr->run_on_main([pending, envelope = std::move(envelope)] { pending->finish(envelope); });
        }
    };
    return std::make_shared<ReplyChannel>([answer](const Json& v) { answer(resolved_envelope(v)); },
                                          [answer](const std::string& text) { answer(rejected_envelope(text)); });
}

std::optional<PageMessage> page_message(JSCValue* value) {
    if (!jsc_value_is_string(value)) return std::nullopt;
    GCharPtr text(jsc_value_to_string(value));
    return read_page_message(text.get());
}

void run_call(PageBridge& bridge, CommandCall call) {
    // Names such as plugin:event|listen go to the built-ins; a plugin: name outside the table is
    // rejected there as not found.
    if (std::string_view(call.name).substr(0, BUILTIN_PREFIX.size()) == BUILTIN_PREFIX) {
        run_builtin(bridge, call);
        return;
    }
    // The name and channel are kept before the call is moved into the handler, so an unhandled
    // call that nobody answered can still be rejected.
    std::string name = call.name;
    std::shared_ptr<ReplyChannel> channel = call.reply;
    bool handled = bridge.handler(bridge.services, std::move(call));
    if (!handled && !channel->answered()) channel->reject(command_not_found_text(name));
}

// The boundary: nothing a command throws goes back into WebKit.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    PageBridge& bridge = *static_cast<PageBridge*>(data);
    std::shared_ptr<ReplyChannel> channel;
    std::string name;
    try {
        // The channel is made before parsing, so a malformed message can still be rejected.
        channel = reply_channel(bridge.pump, std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
        std::optional<PageMessage> message = page_message(value);
        if (!message) {
            channel->reject("invalid command message");
            return TRUE;
        }
        name = message->name;
        run_call(bridge, CommandCall{std::move(message->name), std::move(message->args), channel});
    } catch (...) {
        // A message that could not be taken in has no channel to answer on.
        if (channel) answer_exception(*channel, name);
        else std::fprintf(stderr, "lanxi: a page message failed: %s\n", current_exception_text().c_str());
    }
    // TRUE tells WebKit the message was taken and will be answered through the reply.
    return TRUE;
}

}  // namespace

std::string command_not_found_text(const std::string& name) { return "command " + name + " not found"; }

void connect_page_bridge(WebKitUserContentManager* content, PageBridge& bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, MESSAGE_HANDLER, nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + MESSAGE_HANDLER;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &bridge);
}

}  // namespace lanxi
