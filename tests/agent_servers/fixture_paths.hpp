#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orbitdesk::agent::servers::test {

inline const std::filesystem::path kFixtureServer =
    std::filesystem::path(ORBITDESK_SOURCE_DIR) / "tests/agent_servers/fixtures/fixture_mcp_server.py";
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

}  // namespace orbitdesk::agent::servers::test
