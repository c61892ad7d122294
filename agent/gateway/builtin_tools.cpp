#include "agent/gateway/builtin_tools.hpp"

#include <boost/asio/post.hpp>
#include <memory>

#include "agent/gateway/mcp_protocol.hpp"
#include "agent/gateway/tool_switches.hpp"
#include "agent/gateway/workspace_files.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::gateway {

namespace {

Json string_property(const char* description) {
    return Json{{"type", "string"}, {"description", description}};
}

Json tool_definition(const char* name, const char* description, Json properties, Json required) {
    return Json{
        {"name", name},
        {"description", description},
        {"inputSchema",
         {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

Json text_result(std::string text, bool is_error) {
    return Json{{"content", Json::array({{{"type", "text"}, {"text", to_valid_utf8(text)}}})},
                {"isError", is_error}};
}

Json disabled_result(const std::string& tool, const char* flag) {
    return text_result(tool + " is disabled: set " + flag + " to true in the edge configuration to enable it",
                       true);
}

const std::string* string_argument(const Json& arguments, const char* name) {
    const auto found = arguments.find(name);
    return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

std::string shell_report(const ShellOutcome& outcome, const ShellLimits& limits) {
    std::string text = outcome.timed_out
                           ? "Timed out after " + std::to_string(limits.time_limit.count() / 1000) +
                                 " s; the command was killed\n"
                           : "Exit code: " + std::to_string(outcome.exit_code) + "\n";
    text += outcome.output;
    if (outcome.output_cut) text += "\n[output cut at " + std::to_string(limits.output_cap) + " bytes]";
    return text;
}

}  // namespace

BuiltinSettings builtin_settings_from(const Json& edge_record) {
    BuiltinSettings settings;
    const auto flag = [&](const char* name) {
        const auto found = edge_record.find(name);
        return found != edge_record.end() && found->is_boolean() && found->get<bool>();
    };
    settings.file_system_enabled = flag("isFileSystemEnabled");
    settings.shell_enabled = flag("isShellEnabled");
    if (const auto paths = edge_record.find("workspacepaths");
        paths != edge_record.end() && paths->is_array()) {
        for (const auto& path : *paths) {
            if (path.is_string() && std::filesystem::path(path.get<std::string>()).is_absolute()) {
                settings.workspaces.emplace_back(path.get<std::string>());
            }
        }
    }
    if (const auto installed = edge_record.find("installedMCPs");
        installed != edge_record.end() && installed->is_object() && installed->contains(kBuiltinServerId)) {
        settings.switched_off_tools = switched_off_tools((*installed)[kBuiltinServerId]);
    }
    return settings;
}

ServerTools builtin_server_tools() {
    const Json path_and_content = Json::array({"path", "content"});
    return ServerTools{kBuiltinServerId,
                       {tool_definition("create_file", "Create a new file with specified content",
                                        {{"path", string_property("File path")},
                                         {"content", string_property("File content")}},
                                        path_and_content),
                        tool_definition("modify_file", "Modify an existing file",
                                        {{"path", string_property("File path")},
                                         {"content", string_property("New content")}},
                                        path_and_content),
                        tool_definition("execute_shell", "Execute shell command",
                                        {{"command", string_property("Shell command to execute")}},
                                        Json::array({"command"}))}};
}

BuiltinTools::BuiltinTools(boost::asio::io_context& io, std::function<BuiltinSettings()> settings,
                           ShellLimits shell_limits, ProcessGroupHooks shell_groups)
    : io_(io), settings_(std::move(settings)), shell_limits_(shell_limits), shell_(std::move(shell_groups)) {}

ServerTools BuiltinTools::offered_tools() const {
    ServerTools offered = builtin_server_tools();
    offered.tools = switched_on(offered.tools, settings_().switched_off_tools);
    return offered;
}

CancelCall BuiltinTools::call(const std::string& tool, const Json& arguments, DoneHandler done) {
    const BuiltinSettings settings = settings_();
    if (tool == "execute_shell") return execute_shell(arguments, settings, std::move(done));
    if (tool != "create_file" && tool != "modify_file") {
        done(ToolOutcome::failure(mcp_error::kInvalidParams, "Unknown tool: " + tool));
        return [] {};
    }
    if (!settings.file_system_enabled) {
        done(ToolOutcome::success(disabled_result(tool, "isFileSystemEnabled")));
        return [] {};
    }
    const std::string* path = string_argument(arguments, "path");
    const std::string* content = string_argument(arguments, "content");
    if (!path || !content) {
        done(ToolOutcome::success(text_result(tool + " needs the string arguments path and content", true)));
        return [] {};
    }
    const WriteMode mode = tool == "create_file" ? WriteMode::create_new : WriteMode::replace_existing;
    const auto written = write_workspace_file(settings.workspaces, *path, *content, mode);
    if (!written) {
        done(ToolOutcome::success(text_result(written.error(), true)));
    } else {
        done(ToolOutcome::success(text_result((mode == WriteMode::create_new ? "Created " : "Modified ") +
                                                  written.value().string() + " (" +
                                                  std::to_string(content->size()) + " bytes)",
                                              false)));
    }
    return [] {};
}

CancelCall BuiltinTools::execute_shell(const Json& arguments, const BuiltinSettings& settings,
                                       DoneHandler done) {
    if (!settings.shell_enabled) {
        done(ToolOutcome::success(disabled_result("execute_shell", "isShellEnabled")));
        return [] {};
    }
    const std::string* command = string_argument(arguments, "command");
    if (!command || command->empty()) {
        done(ToolOutcome::success(
            text_result("execute_shell needs a non-empty string argument command", true)));
        return [] {};
    }
    if (settings.workspaces.empty()) {
        done(ToolOutcome::success(text_result(
            "execute_shell runs in the first workspace folder, and workspacepaths is empty", true)));
        return [] {};
    }
    // The thread reports back on the io thread; a withdrawn call reports nothing.
    auto live = std::make_shared<bool>(true);
    auto kill = shell_.run(
        *command, settings.workspaces.front(), shell_limits_,
        [this, live, limits = shell_limits_, done = std::move(done)](ShellOutcome outcome) {
            boost::asio::post(io_, [live, limits, done, outcome = std::move(outcome)] {
                if (!*live) return;
                *live = false;
                if (!outcome.start_error.empty()) {
                    done(ToolOutcome::success(text_result(outcome.start_error, true)));
                } else {
                    done(ToolOutcome::success(text_result(shell_report(outcome, limits),
                                                          outcome.timed_out || outcome.exit_code != 0)));
                }
            });
        });
    return [live, kill = std::move(kill)] {
        *live = false;
        kill();
    };
}

}  // namespace orbitdesk::gateway
