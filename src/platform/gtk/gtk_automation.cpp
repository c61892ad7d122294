// WebDriver automation (opt-in with --automation): the session drives the main view.

#include <cstdio>

#include "gtk_shell_state.hpp"

namespace orbitdesk::platform::gtk {

namespace {

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    create_windows_and_set_up(shell);
    if (shell.windows.empty()) return nullptr;
    return shell.windows.begin()->second->view();
}

}  // namespace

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

}  // namespace orbitdesk::platform::gtk
