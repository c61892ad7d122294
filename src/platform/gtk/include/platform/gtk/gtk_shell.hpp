#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/app_builder.hpp"
#include "platform/app_config.hpp"

namespace orbitdesk::platform {

// Builds the application on GTK 3 + WebKitGTK and runs its event loop on the calling thread (the
// main thread) until the last window has closed. Facilities are initialised in registration order
// before the loop runs; when the loop is ready the configured windows are created and the setup
// step runs. Returns the exit status, or the error that stopped start-up (a failed setup step is
// reported as "Failed to setup app: <error>").
Result<int> run_gtk_shell(AppConfig config, AppBuilder::Parts parts, std::vector<std::string> launch_args,
                          ShellOptions options);

}  // namespace orbitdesk::platform
