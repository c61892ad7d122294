#pragma once

#include <functional>

#include "app/shell_hooks.hpp"
#include "common/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/window.hpp"

namespace orbitdesk::app {

using LoggingInstaller = std::function<Status(const platform::AppHandle&)>;

// Installs the real log sinks: standard output and "<package name>.log" in the app's log folder.
Status install_shell_logging(const platform::AppHandle& app);

// The setup step, once the window "main" exists: logging (its failure stops start-up), the
// "Logging initialised" line, the launch-argument lines, the saved geometry of "main" (size, then
// position; a failure of either is ignored), and the close handler of "main".
Status run_setup_step(const platform::AppHandle& app, const ShellHooks& hooks,
                      const LoggingInstaller& install_logging);

// On a close request of `window`: logs "Window close requested, cleaning up WebSocket sidecar" and
// runs `stop` synchronously. The close itself goes ahead.
void attach_close_handler(platform::Window& window, const platform::AppHandle& app,
                          std::function<void(const platform::AppHandle&)> stop);

}  // namespace orbitdesk::app
