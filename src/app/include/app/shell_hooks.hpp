#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/window.hpp"
#include "window_state/window_state.hpp"

namespace orbitdesk::app {

// The start-up and shutdown steps whose bodies live in other parts of the shell. An unset hook is
// skipped.
struct ShellHooks {
    // Body of the deep-link facility: makes the URL schemes of the settings known to the system.
    std::function<Status(const nlohmann::json& settings, const platform::AppHandle&)> register_deep_links;
    // Writes the launch-argument lines; cannot fail.
    std::function<void(const platform::AppHandle&)> log_launch_arguments;
    // The saved geometry of "main", or an error text (the window then keeps its configured geometry).
    std::function<Result<window_state::WindowState>(const platform::AppHandle&)> get_saved_window_size;
    // Stops the sidecar; runs synchronously on the main thread when "main" is asked to close.
    std::function<void(const platform::AppHandle&)> stop_websocket_sidecar;
};

}  // namespace orbitdesk::app
