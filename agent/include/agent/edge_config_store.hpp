#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/json_document.hpp"
#include "agent/secret_references.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

inline constexpr const char* kEdgeConfigFileName = "edge_config.json";
inline constexpr const char* kMcpConfigFileName = "mcp_config.json";
inline constexpr const char* kBuiltinServerId = "orbitdesk";

// Largest file read whole: room for an indented record of kMaxRecordBytes.
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;
// Largest record, as compact JSON; every client receives it whole with each change.
inline constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

// Checks the fields of a partial edge configuration as sent by "update_edge_config": each known
// field must have its type (name a non-empty string, installedMCPs an object of objects, ...).
Status validate_config_update(const Json& partial);

// How a change of the record ended: made; refused for what was asked (the record would grow past
// kMaxRecordBytes); or failed because a file could not be read or written.
class ChangeOutcome {
public:
    enum class Kind { kDone, kRefused, kFailed };

    static ChangeOutcome done() { return {Kind::kDone, {}}; }
    static ChangeOutcome refused(std::string reason) { return {Kind::kRefused, std::move(reason)}; }
    static ChangeOutcome failed(std::string reason) { return {Kind::kFailed, std::move(reason)}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    explicit operator bool() const { return kind_ == Kind::kDone; }
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    ChangeOutcome(Kind kind, std::string error) : kind_(kind), error_(std::move(error)) {}
    Kind kind_;
    std::string error_;
};

// The edge configuration record: owned here, kept in memory, saved whole and atomically as
// edge_config.json in the data folder; its mcp_json is mirrored in mcp_config.json beside it.
// The store writes, and moves aside, only those two files; any other file is only ever read.
// Not thread-safe: one thread at a time.
class EdgeConfigStore {
public:
    // Loads the record from `data_dir`, creating the folder and a fresh record (new UUID v4 id,
    // host name as name) on first start. A field of the wrong type is dropped (a collection keeps
    // its valid entries) and logged; a file that cannot be read as a record at all (not JSON,
    // nested too deeply, no id) is moved aside, never overwritten, and a fresh record is started.
    static Result<std::unique_ptr<EdgeConfigStore>> open(const std::filesystem::path& data_dir,
                                                         std::shared_ptr<spdlog::logger> log);

    [[nodiscard]] const Json& record() const { return record_; }
    // The agent's own MCP configuration file, mcp_config.json in the data folder.
    [[nodiscard]] const std::filesystem::path& mcp_config_path() const { return mcp_path_; }

    // Merges the given top-level fields (each replaces the field whole) and saves. Fields the agent
    // owns (id, status, createdAt, mcp_config_path) are ignored. The update must have passed
    // validate_config_update. Unless done, the record stays as it was, in memory and on disk.
    ChangeOutcome apply_update(const Json& partial);

    // Reads an MCP document from `config_path`, or from the agent's own MCP configuration file.
    Result<Json> read_mcp_document(const std::optional<std::filesystem::path>& config_path) const;
    // Takes `document` (read from `config_path`) as mcp_json. A document read from elsewhere is
    // saved in the agent's own file; the file it came from is left as it is. Unless done, nothing
    // changes.
    ChangeOutcome adopt_mcp_document(Json document, const std::optional<std::filesystem::path>& config_path);

    // Replaces the clear secret values of the record in memory by references and answers them;
    // the files keep them until save_files(), once they are stored elsewhere.
    std::vector<ClearSecret> take_out_clear_secrets();
    // Writes the record and its mcp_json to the two files.
    Status save_files();

private:
    EdgeConfigStore(std::filesystem::path data_dir, std::shared_ptr<spdlog::logger> log);
    Status load_or_create();
    Status sync_mcp_config_file();
    Status save_record(const Json& record);
    ChangeOutcome commit(Json updated, bool write_mcp_file);

    std::filesystem::path data_dir_;
    std::filesystem::path record_path_;
    std::filesystem::path mcp_path_;
    std::shared_ptr<spdlog::logger> log_;
    Json record_;
    std::size_t record_bytes_ = 0;
};

}  // namespace orbitdesk::agent
