#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace orbitdesk::agent {

// Insertion order matters on the wire: the interface lists installed servers in record order.
using Json = nlohmann::ordered_json;

inline constexpr const char* kEdgeConfigFileName = "edge_config.json";
inline constexpr const char* kMcpConfigFileName = "mcp_config.json";
inline constexpr const char* kBuiltinServerId = "orbitdesk";

// Checks the fields of a partial edge configuration as sent by "update_edge_config": each known
// field must have its type (name a non-empty string, installedMCPs an object of objects, ...).
Status validate_config_update(const Json& partial);

// The edge configuration record: owned here, kept in memory, saved whole and atomically as
// edge_config.json in the data folder; its mcp_json is mirrored in the MCP configuration file.
class EdgeConfigStore {
public:
    // Loads the record from `data_dir`, creating the folder and a fresh record (new UUID v4 id,
    // host name as name) on first start. A record file that cannot be read as a record is moved
    // aside, never overwritten, and a fresh record is started.
    static Result<std::unique_ptr<EdgeConfigStore>> open(const std::filesystem::path& data_dir,
                                                         std::shared_ptr<spdlog::logger> log);

    [[nodiscard]] const Json& record() const { return record_; }
    [[nodiscard]] std::filesystem::path mcp_config_path() const;

    // Merges the given top-level fields (each replaces the field whole) and saves. Fields the agent
    // owns (id, status, createdAt, mcp_config_path) are ignored. The update must have passed
    // validate_config_update. On failure the record stays as it was, in memory and on disk.
    Status apply_update(const Json& partial);

    // Re-reads mcp_json from `config_path` (which then becomes the MCP configuration file) or from
    // the current one. On failure nothing changes.
    Status reload_mcp_config(const std::optional<std::filesystem::path>& config_path);

    // "ONLINE" while a client is signed in; runtime state, persisted only along with edits.
    // Answers whether the status changed.
    bool set_online(bool online);

private:
    EdgeConfigStore(std::filesystem::path data_dir, std::shared_ptr<spdlog::logger> log);
    Status load_or_create();
    Status sync_mcp_config_file();
    Status save_record(const Json& record);

    std::filesystem::path data_dir_;
    std::filesystem::path record_path_;
    std::shared_ptr<spdlog::logger> log_;
    Json record_;
};

}  // namespace orbitdesk::agent
