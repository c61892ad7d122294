#pragma once

#include "app/shell_hooks.hpp"
#include "commands/command_table.hpp"
#include "platform/app_builder.hpp"

namespace orbitdesk::app {

// The one place where the other parts of the shell are plugged in: the hooks of start-up and
// shutdown, the commands whose bodies live elsewhere, the state they share and the app's own
// built-in operations.
ShellHooks wired_hooks();
void add_wired_commands(commands::CommandTable& table);
void manage_wired_state(platform::AppBuilder& builder);
// The app's own built-in operations: agent.token.
void add_wired_builtins(platform::AppBuilder& builder);

}  // namespace orbitdesk::app
