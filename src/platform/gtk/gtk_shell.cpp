#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "logging/shell_log.hpp"
#include "platform/bridge_receive.hpp"
#include "platform/context_menu_policy.hpp"
#include "platform/gtk/gtk_downloads.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/origin_policy.hpp"
#include "platform/page_message.hpp"
#include "platform/webview_rendering.hpp"
#include "runtime/async_runtime.hpp"

namespace orbitdesk::platform {

namespace {

struct Shell;

// Ties a window's GTK signals back to the shell.
struct WindowBinding {
    Shell* shell;
    std::shared_ptr<GtkShellWindow> window;
};

struct Shell {
    AppConfig config;
    AppBuilder::Parts parts;
    ShellOptions options;
    std::shared_ptr<AppHandle::Parts> handle_parts;
    std::unique_ptr<AppHandle> app;
    WebKitWebContext* context = nullptr;
    DownloadOutcomes downloads;
    std::string bridge_script;
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows;
    bool windows_created = false;
    std::string setup_error;
};

void post_to_main(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- packaged interface under the app's own origin ----

void answer_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_origin(uri ? uri : "")) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host in %s", uri);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<AssetResponse> asset = shell->config.assets(path ? path : "");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    AssetResponse response = std::move(asset).value();
    gsize length = response.body.size();
    GBytes* bytes = g_bytes_new(response.body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    webkit_uri_scheme_response_set_status(answer, 200, "OK");
    // The page's fetch() sees only these headers, not the response's MIME type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// ---- navigation policy: only the app's own origin ----

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    // The shell opens no windows of the page's choosing; foreign pages never share the bridge.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !navigation_allowed(target)) {
        shell_log().warn("Refused navigation to {}", target);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        shell_log().debug("Page load finished: {}", uri ? uri : "");
    }
}

// ---- context menu: editing entries in text fields only ----

MenuAction menu_action(WebKitContextMenuItem* item) {
    switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            return MenuAction::cut;
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            return MenuAction::copy;
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            return MenuAction::paste;
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            return MenuAction::select_all;
        default:
            return MenuAction::other;
    }
}

gboolean limit_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                            gpointer) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuAction> actions;
    for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        items.push_back(item);
        actions.push_back(menu_action(item));
    }
    const std::vector<std::size_t> kept =
        offered_menu_entries(actions, webkit_hit_test_result_context_is_editable(hit) != FALSE);
    if (kept.empty()) return TRUE;  // no menu at all
    std::size_t next_kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (next_kept < kept.size() && kept[next_kept] == i) {
            ++next_kept;
        } else {
            webkit_context_menu_remove(menu, items[i]);
        }
    }
    return FALSE;
}

// ---- command bridge ----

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

// ---- windows ----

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
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (choose_webview_rendering(process_env) == WebviewRendering::software) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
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

// ---- descriptors watched on the main loop ----

struct WatchBinding {
    Shell* shell;
    std::function<void(const AppHandle&)> on_readable;
};

gboolean descriptor_readable(gint, GIOCondition, gpointer data) {
    auto* binding = static_cast<WatchBinding*>(data);
    binding->on_readable(*binding->shell->app);
    return G_SOURCE_CONTINUE;
}

std::vector<guint> watch_descriptors(Shell& shell) {
    std::vector<guint> sources;
    for (auto& watch : shell.parts.watches) {
        sources.push_back(g_unix_fd_add_full(G_PRIORITY_DEFAULT, watch.fd, G_IO_IN, descriptor_readable,
                                             new WatchBinding{&shell, std::move(watch.on_readable)},
                                             [](gpointer data) { delete static_cast<WatchBinding*>(data); }));
    }
    return sources;
}

// ---- WebDriver automation (opt-in) ----

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    create_windows_and_set_up(shell);
    if (shell.windows.empty()) return nullptr;
    return shell.windows.begin()->second->view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.config.identity.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell.config.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), &shell);
}

WebKitWebContext* create_context(Shell& shell) {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), answer_scheme_request,
                                           &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    save_page_downloads(context, shell.downloads);
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &shell);
    }
    return context;
}

}  // namespace

Result<int> run_gtk_shell(AppConfig config, AppBuilder::Parts parts, std::vector<std::string> launch_args,
                          ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return Result<int>::failure("GTK could not be initialised (is a display available?)");
    }
    Shell shell{
        std::move(config), std::move(parts), options, nullptr, nullptr, nullptr, {}, {}, {}, false, {}};
    // Destroyed first (joining its workers), before the shell state that tasks may still use.
    auto runtime = std::make_unique<AsyncRuntime>();

    shell.handle_parts = std::make_shared<AppHandle::Parts>();
    AppHandle::Parts& handle = *shell.handle_parts;
    handle.identity = shell.config.identity;
    handle.paths = resolve_app_paths(handle.identity.identifier, handle.identity.package_name, process_env);
    handle.launch_args = std::move(launch_args);
    handle.state = shell.parts.state;
    handle.runtime = runtime.get();
    handle.find_window = [&shell](std::string_view label) -> std::shared_ptr<Window> {
        auto found = shell.windows.find(label);
        return found == shell.windows.end() ? nullptr : found->second;
    };
    handle.post_to_main_thread = post_to_main;
    shell.app = std::make_unique<AppHandle>(shell.handle_parts);

    PageContributions page;
    if (Status status = initialise_facilities(shell.parts.facilities, *shell.app, page); !status) {
        return Result<int>::failure(status.error());
    }
    shell.bridge_script = bridge_script(page.os_info.value_or(OsInfo{"unknown", "unknown", "unknown"}));
    shell.context = create_context(shell);

    g_idle_add(
        [](gpointer data) -> gboolean {
            create_windows_and_set_up(*static_cast<Shell*>(data));
            return G_SOURCE_REMOVE;
        },
        &shell);
    const std::vector<guint> watches = watch_descriptors(shell);
    gtk_main();
    for (const guint source : watches) g_source_remove(source);

    for (auto& [label, window] : std::map(shell.windows)) {
        if (GtkWidget* widget = window->widget()) gtk_widget_destroy(widget);
    }
    g_object_unref(shell.context);
    if (!shell.setup_error.empty()) return Result<int>::failure(shell.setup_error);
    return Result<int>::success(0);
}

}  // namespace orbitdesk::platform
