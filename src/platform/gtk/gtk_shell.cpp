// The GTK event loop: the shell's state, its web context, descriptor watches and the run itself.

#include "platform/gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <map>
#include <memory>
#include <vector>

#include "gtk_downloads.hpp"
#include "gtk_shell_state.hpp"
#include "platform/bridge_script.hpp"
#include "platform/builtin_operations.hpp"
#include "platform/origin_policy.hpp"
#include "runtime/async_runtime.hpp"

namespace orbitdesk::platform {

namespace gtk {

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

}  // namespace gtk

namespace {

using gtk::answer_scheme_request;
using gtk::automation_started;
using gtk::create_windows_and_set_up;
using gtk::new_one_page_context;
using gtk::post_to_main;
using gtk::Shell;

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

WebKitWebContext* create_context(Shell& shell) {
    WebKitWebContext* context = new_one_page_context();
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
    const WebviewRendering rendering = choose_webview_rendering(process_env);
    gtk::prepare_for_rendering(rendering);
    if (!gtk_init_check(nullptr, nullptr)) {
        return Result<int>::failure("GTK could not be initialised (is a display available?)");
    }
    Shell shell{
        .config = std::move(config), .parts = std::move(parts), .options = options, .rendering = rendering};
    // Destroyed first (joining its workers), before the shell state that tasks may still use.
    auto runtime = std::make_unique<runtime::AsyncRuntime>();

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
