// The app's windows, each with its web view, content manager and signal wiring.

#include "gtk_shell_state.hpp"
#include "platform/bridge_script.hpp"
#include "platform/origin_policy.hpp"

namespace orbitdesk::platform::gtk {

namespace {

gboolean window_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowBinding*>(data)->window->emit(WindowEventKind::close_requested);
    return FALSE;  // never prevent the close
}

void window_destroyed(GtkWidget*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    Shell& shell = *binding->shell;
    auto window = binding->window;
    window->forget_widgets();
    window->emit(WindowEventKind::destroyed);
    shell.windows.erase(window->label());
    // Windows destroyed after the loop has ended (at shutdown) have no loop to end.
    if (shell.windows.empty() && gtk_main_level() > 0) gtk_main_quit();
}

// WebDriver's DELETE /session closes the view; close the window the usual way so handlers run.
void view_close_requested(WebKitWebView*, gpointer data) {
    auto* binding = static_cast<WindowBinding*>(data);
    if (GtkWidget* widget = binding->window->widget()) gtk_window_close(GTK_WINDOW(widget));
}

void free_binding(gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
        return;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

WebKitWebView* create_view(Shell& shell, WindowBinding* binding) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(shell.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(page_message_received), binding, nullptr,
                          GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kBridgeHandlerName).c_str(), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    turn_off_unused_features(settings);
    apply_rendering(settings, shell.rendering);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", shell.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    return view;
}

std::shared_ptr<GtkShellWindow> create_window(Shell& shell, const WindowConfig& config) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorated);
    set_window_icon(window, config.icon);

    // The binding is owned by the destroy handler's closure; the other signals borrow it.
    auto* binding = new WindowBinding{&shell, nullptr};
    WebKitWebView* view = create_view(shell, binding);
    auto shell_window = std::make_shared<GtkShellWindow>(config.label, widget, view);
    binding->window = shell_window;

    g_signal_connect(widget, "delete-event", G_CALLBACK(window_delete_event), binding);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(window_destroyed), binding, free_binding,
                          GConnectFlags(0));
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &shell);
    g_signal_connect(view, "close", G_CALLBACK(view_close_requested), binding);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(limit_context_menu), nullptr);

    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    shell.windows.emplace(config.label, shell_window);
    webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/" + config.page).c_str());
    gtk_widget_show_all(widget);
    gtk_window_present(window);
    return shell_window;
}

}  // namespace

// Creates the configured windows once and runs the setup step. Called when the loop is ready, or
// earlier if a WebDriver session asks for the view first.
void create_windows_and_set_up(Shell& shell) {
    if (shell.windows_created) return;
    shell.windows_created = true;
    for (const WindowConfig& config : shell.config.windows) create_window(shell, config);
    if (shell.parts.setup) {
        Status status = shell.parts.setup(*shell.app);
        if (!status) {
            shell.setup_error = "Failed to setup app: " + status.error();
            gtk_main_quit();
        }
    }
}

}  // namespace orbitdesk::platform::gtk
