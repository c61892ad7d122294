#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/json_document.hpp"
#include "common/environment.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

// Suffix of the copy of an AI client's file kept before the agent's first change to it.
inline constexpr const char* kAiClientBackupSuffix = ".orbitdesk-backup";
// The version of a file that does not exist.
inline constexpr const char* kMissingFileVersion = "missing";
// Larger configuration files are neither read nor written.
inline constexpr std::size_t kMaxAiClientFileBytes = 4 * 1024 * 1024;

// One row of config/ai_clients.json, as far as the agent needs it.
struct AiClientEntry {
    std::string id;
    std::string format;          // "json", "jsonc" or "toml"
    std::string linux_path;      // "~/..." or "$CONFIG/..."
    std::string installed_when;  // the same form: the client counts as installed when it exists
};

// The text of config/ai_clients.json, compiled in; and the table read from it.
std::string_view compiled_ai_client_table_text();
const std::vector<AiClientEntry>& compiled_ai_clients();
// Reads the table's text (the compiled one, or a test's).
Result<std::vector<AiClientEntry>> parse_ai_client_table(std::string_view text);

// Where the table's '~' and '$CONFIG' point.
struct AiClientFolders {
    std::filesystem::path home;
    std::filesystem::path config;  // $XDG_CONFIG_HOME when absolute, else ~/.config
};
// Nothing when HOME is not an absolute path: then no client file is touched.
std::optional<AiClientFolders> ai_client_folders_from(const EnvLookup& env);

// How a write ended.
struct AiClientWrite {
    enum class Kind { kDone, kConflict, kRefused, kFailed };
    Kind kind;
    std::string detail;  // why, for anything but kDone; the new version for kDone
};

// The AI clients' configuration files: each resolved only from the table and the user's folders,
// never from a path a client of the agent sends. Not thread-safe: the storage thread uses it.
class AiClientFiles {
public:
    AiClientFiles(std::vector<AiClientEntry> clients, std::optional<AiClientFolders> folders,
                  std::shared_ptr<spdlog::logger> log);

    // [{id, installed, exists, path}], path shown relative to home ("~/.cursor/mcp.json").
    [[nodiscard]] Json list() const;
    // {exists, text, version}; the version is a hash of the bytes read.
    [[nodiscard]] Result<Json> read(std::string_view client_id) const;
    // Replaces the file with `text` when its bytes still have `version`: atomically, through a
    // link to its target, keeping its mode, after a one-time backup of what was there.
    AiClientWrite write(std::string_view client_id, std::string_view text, std::string_view version);

private:
    [[nodiscard]] const AiClientEntry* find(std::string_view client_id) const;
    [[nodiscard]] std::filesystem::path resolve(const std::string& table_path) const;
    [[nodiscard]] bool installed(const AiClientEntry& client) const;

    std::vector<AiClientEntry> clients_;
    std::optional<AiClientFolders> folders_;
    std::shared_ptr<spdlog::logger> log_;
};

// The version string of these bytes.
std::string ai_client_file_version(std::string_view bytes);

}  // namespace orbitdesk::agent
