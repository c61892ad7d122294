#pragma once

// GTK-only header shared by the backend's sources: the shell's state and the steps each source
// offers the others.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gtk_window.hpp"
#include "platform/app_builder.hpp"
#include "platform/app_config.hpp"
#include "platform/app_handle.hpp"
#include "platform/download_outcomes.hpp"
#include "platform/webview_rendering.hpp"

namespace orbitdesk::platform::gtk {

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
    WebviewRendering rendering;
    std::shared_ptr<AppHandle::Parts> handle_parts{};
    std::unique_ptr<AppHandle> app{};
    WebKitWebContext* context = nullptr;
    DownloadOutcomes downloads{};
    std::string bridge_script{};
    std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows{};
    bool windows_created = false;
    std::string setup_error{};
};

// The web context and view settings tuned for the one packaged page (gtk_engine_tuning.cpp).
// prepare_for_rendering runs before GTK starts; apply_rendering on each view's settings.
void prepare_for_rendering(WebviewRendering rendering);
void apply_rendering(WebKitSettings* settings, WebviewRendering rendering);
WebKitWebContext* new_one_page_context();
void turn_off_unused_features(WebKitSettings* settings);

// Runs the task on the main loop (from any thread).
void post_to_main(std::function<void()> task);

// The app's own origin: answers its requests with the packaged interface.
void answer_scheme_request(WebKitURISchemeRequest* request, gpointer shell);

// What a page may do: navigate only within the app's origin, and offer only editing entries in
// its context menu.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer);
void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer);
gboolean limit_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                            gpointer);

// The command bridge's handler of the page's messages; `binding` is the window's WindowBinding.
gboolean page_message_received(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer binding);

// Creates the configured windows once and runs the setup step. Called when the loop is ready, or
// earlier if a WebDriver session asks for the view first.
void create_windows_and_set_up(Shell& shell);

// Lets a WebDriver session drive the main view.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer shell);

}  // namespace orbitdesk::platform::gtk
