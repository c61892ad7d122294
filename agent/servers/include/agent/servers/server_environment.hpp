#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace orbitdesk::agent::servers {

// What every server starts from: the agent's environment with the enriched PATH, and the
// user's home (when HOME is an absolute path) as working folder.
struct ServerEnvironment {
    std::map<std::string, std::string> variables;
    std::filesystem::path home;
};

// Starts from the agent's environment, asks $SHELL for the login PATH (skipped when the limit is
// zero, ignored when it fails or takes longer) and builds PATH as the login shell's, then the
// agent's own, then the user tool folders that exist.
ServerEnvironment build_server_environment(const std::map<std::string, std::string>& agent_env,
                                           std::chrono::milliseconds login_shell_limit);

// The environment of this process as a map.
std::map<std::string, std::string> current_environment();

}  // namespace orbitdesk::agent::servers
