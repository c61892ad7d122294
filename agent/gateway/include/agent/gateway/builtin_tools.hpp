#pragma once

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "agent/gateway/shell_command.hpp"
#include "agent/gateway/tool_backend.hpp"

namespace orbitdesk::gateway {

inline constexpr const char* kBuiltinServerId = "orbitdesk";

// What the edge configuration allows the built-in tools; both switches are off unless set.
struct BuiltinSettings {
    bool file_system_enabled = false;
    bool shell_enabled = false;
    std::vector<std::filesystem::path> workspaces;
    std::set<std::string> switched_off_tools{};  // left out of the list, refused like unknown ones
};

// Reads isFileSystemEnabled, isShellEnabled, workspacepaths (absolute entries only) and the
// built-in entry's disabledTools.
BuiltinSettings builtin_settings_from(const Json& edge_record);

// The built-in server's tools as MCP lists them: create_file, modify_file, execute_shell.
ServerTools builtin_server_tools();

// Runs the built-in tools on the agent's io thread (the shell command waits on a thread of its
// own and reports back there).
class BuiltinTools {
public:
    // `shell_groups` hears of every shell command's process group.
    BuiltinTools(boost::asio::io_context& io, std::function<BuiltinSettings()> settings,
                 ShellLimits shell_limits = {}, ProcessGroupHooks shell_groups = {});

    // `done` gets an MCP tool result: refusals and failures are results with isError, as the
    // model should read them; only an unknown tool is a protocol error.
    CancelCall call(const std::string& tool, const Json& arguments, DoneHandler done);

    // The built-in tools without those switched off.
    [[nodiscard]] ServerTools offered_tools() const;

private:
    CancelCall execute_shell(const Json& arguments, const BuiltinSettings& settings, DoneHandler done);

    boost::asio::io_context& io_;
    std::function<BuiltinSettings()> settings_;
    ShellLimits shell_limits_;
    ShellRunner shell_;
};

}  // namespace orbitdesk::gateway
