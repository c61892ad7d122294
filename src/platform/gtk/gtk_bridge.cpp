// The command bridge: page messages in, settled answers back to the page on the main thread.

#include <optional>
#include <string>

#include "gtk_shell_state.hpp"
#include "platform/bridge_receive.hpp"
#include "platform/page_message.hpp"

namespace orbitdesk::platform::gtk {

namespace {

Reply reply_to_page(WebKitScriptMessageReply* reply, JSCContext* js_context) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js_context);
    return Reply([reply, js_context](bool ok, std::string payload) {
        // Answers may come from worker threads; the reply must be returned on the main thread.
        post_to_main([reply, js_context, ok, payload = std::move(payload)] {
            std::string envelope = settled_envelope(ok, payload);
            JSCValue* value = jsc_value_new_string(js_context, envelope.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js_context);
        });
    });
}

}  // namespace

gboolean page_message_received(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* script_reply, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    Shell& shell = *binding->shell;
    Reply reply = reply_to_page(script_reply, jsc_value_get_context(value));
    const std::shared_ptr<GtkShellWindow>& window = binding->window;
    const char* shown = window->view() ? webkit_web_view_get_uri(window->view()) : nullptr;
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    const BridgeTargets targets{shell.parts.builtins, shell.parts.commands, shell.config.permissions,
                                shell.downloads, *shell.app};
    receive_page_message(shown ? shown : "", text, window, targets, reply);
    return TRUE;
}

}  // namespace orbitdesk::platform::gtk
