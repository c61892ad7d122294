#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orbitdesk::agent::servers::test {

inline const std::filesystem::path kFixtureServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/agent_servers/fixtures/fixture_mcp_server.py";
// Attacks its client, the attack named by its first argument.
inline const std::filesystem::path kHostileServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/agent_servers/fixtures/hostile_mcp_server.py";
// Answers initialize and tools/list and nothing else; costs one sh and one cat.
inline const std::filesystem::path kTinyServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/agent_servers/fixtures/tiny_mcp_server.sh";
inline const std::filesystem::path kEverythingServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) /
    "ui/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// The launch record of the fixture server with these arguments.
inline nlohmann::ordered_json fixture_launch(std::vector<std::string> args) {
    auto list = nlohmann::ordered_json::array({kFixtureServer.string()});
    for (auto& arg : args) list.push_back(std::move(arg));
    // The system's Python: a version manager's shim on PATH can take seconds to start.
    return nlohmann::ordered_json{
        {"command", "/usr/bin/python3"}, {"args", list}, {"env", nlohmann::ordered_json::object()}};
}

inline nlohmann::ordered_json hostile_launch(const std::string& attack) {
    return nlohmann::ordered_json{{"command", "/usr/bin/python3"},
                                  {"args", {kHostileServer.string(), attack}},
                                  {"env", nlohmann::ordered_json::object()}};
}

}  // namespace orbitdesk::agent::servers::test
