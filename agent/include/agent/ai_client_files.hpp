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
// A file travels over the app's link in pieces of at most this much: a read's piece counted as the
// JSON text it becomes (escapes included), a written piece as its own bytes. So every frame stays
// far below the link's cap however the file is written.
inline constexpr std::size_t kMaxAiClientPieceBytes = 256 * 1024;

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

// Which of a client's files a read takes its piece from: the file, or the copy kept before the
// agent's first change to it.
enum class AiClientPart { kFile, kBackup };

// How a read or a write ended.
struct AiClientOutcome {
    enum class Kind { kDone, kConflict, kRefused, kFailed };
    Kind kind;
    std::string detail;    // why, for anything but kDone; a write's new version for kDone
    Json piece = nullptr;  // a read's answer
};

// Name, in the agent's data folder, of the record of the clients' files the agent made.
inline constexpr const char* kAiClientFilesMadeRecord = "ai_client_files_made.json";

// The AI clients' configuration files: each resolved only from the table and the user's folders,
// never from a path a client of the agent sends. Not thread-safe: the storage thread uses it.
class AiClientFiles {
public:
    // `made_record` keeps, across restarts, the files the agent made and the version it last wrote
    // to each: a change to such a file (a new token) needs no backup, so that taking the entry out
    // again removes the file instead of leaving an empty server map behind.
    AiClientFiles(std::vector<AiClientEntry> clients, std::optional<AiClientFolders> folders,
                  std::filesystem::path made_record, std::shared_ptr<spdlog::logger> log);

    // [{id, installed, exists, path}], path shown relative to home ("~/.cursor/mcp.json").
    [[nodiscard]] Json list() const;
    // The piece of the file (or its backup) that starts at byte `offset`: {exists, version, size,
    // offset, end, text}, and for the file also backup (null, or {size, version}). The version is
    // a hash of all the bytes; a conflict when `expected_version` is given and differs.
    [[nodiscard]] AiClientOutcome read(std::string_view client_id, AiClientPart part = AiClientPart::kFile,
                                       std::size_t offset = 0,
                                       std::optional<std::string_view> expected_version = std::nullopt) const;
    // Replaces the file with `text` when its bytes still have `version`: atomically, through a
    // link to its target, keeping its mode, after a one-time backup of what was there.
    AiClientOutcome write(std::string_view client_id, std::string_view text, std::string_view version);

private:
    [[nodiscard]] const AiClientEntry* find(std::string_view client_id) const;
    [[nodiscard]] std::filesystem::path resolve(const std::string& table_path) const;
    [[nodiscard]] bool installed(const AiClientEntry& client) const;
    // The version the agent last wrote to a file it made; empty when it did not make the file.
    [[nodiscard]] std::string made_version(const std::filesystem::path& file) const;
    // Records (or, with an empty version, forgets) that the agent made the file.
    void record_made(const std::filesystem::path& file, const std::string& version);

    std::vector<AiClientEntry> clients_;
    std::optional<AiClientFolders> folders_;
    std::filesystem::path made_record_;
    std::shared_ptr<spdlog::logger> log_;
};

// The version string of these bytes.
std::string ai_client_file_version(std::string_view bytes);

}  // namespace orbitdesk::agent
