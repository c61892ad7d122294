#include "agent/servers/builtin_tools.hpp"

namespace orbitdesk::agent::servers {

namespace {

using Json = nlohmann::ordered_json;

Json string_property(const char* description) {
    return Json{{"type", "string"}, {"description", description}};
}

Json tool(const char* name, const char* description, Json properties, Json required) {
    return Json{
        {"name", name},
        {"description", description},
        {"inputSchema",
         {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

}  // namespace

nlohmann::ordered_json builtin_tool_list() {
    return Json::array({
        tool("create_file", "Create a new file with specified content",
             Json{{"path", string_property("File path")}, {"content", string_property("File content")}},
             Json::array({"path", "content"})),
        tool("modify_file", "Modify an existing file",
             Json{{"path", string_property("File path")}, {"content", string_property("New content")}},
             Json::array({"path", "content"})),
        tool("execute_shell", "Execute shell command",
             Json{{"command", string_property("Shell command to execute")}}, Json::array({"command"})),
    });
}

}  // namespace orbitdesk::agent::servers
