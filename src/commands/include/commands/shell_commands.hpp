#pragma once

#include "commands/command_table.hpp"
#include "common/environment.hpp"

namespace orbitdesk::commands {

// Adds the commands whose bodies live in the shell itself: get_env_var, get_cli_args,
// get_current_working_directory, get_websocket_port, open_devtools and choose_folder. `env` reads the process
// environment (replaceable in tests).
void add_shell_commands(CommandTable& table, EnvLookup env = process_env);

}  // namespace orbitdesk::commands
