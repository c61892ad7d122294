#include "agent/edge_config_store.hpp"

#include <unistd.h>

#include <array>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <climits>
#include <functional>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/utf8.hpp"
#include "corrupt_file.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::array<std::string_view, 5> kAgentOwnedFields = {"id", "status", "createdAt", "mcp_config_path",
                                                               "secretStorage"};

struct FieldRule {
    std::string_view name;
    std::function<bool(const Json&)> valid;
    std::string_view expected;
    // Drops the entries of a collection that are unusable, keeping the rest; none for a scalar.
    std::function<void(Json&)> keep_valid_entries;
};

bool is_object_of_objects(const Json& value) {
    if (!value.is_object()) return false;
    for (const auto& [key, entry] : value.items()) {
        if (!entry.is_object()) return false;
    }
    return true;
}

bool is_valid_mcp_document(const Json& value) {
    return value.is_object() && (!value.contains("mcpServers") || is_object_of_objects(value["mcpServers"]));
}

bool is_list_of_strings(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& entry : value) {
        if (!entry.is_string()) return false;
    }
    return true;
}

bool is_non_empty_string(const Json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

void keep_object_entries(Json& value) {
    if (!value.is_object()) return;
    Json kept = Json::object();
    for (auto& [key, entry] : value.items()) {
        if (entry.is_object()) kept[key] = std::move(entry);
    }
    value = std::move(kept);
}

void keep_string_entries(Json& value) {
    if (!value.is_array()) return;
    Json kept = Json::array();
    for (auto& entry : value) {
        if (entry.is_string()) kept.push_back(std::move(entry));
    }
    value = std::move(kept);
}

void keep_valid_servers(Json& document) {
    if (!document.is_object()) return;
    const auto servers = document.find("mcpServers");
    if (servers == document.end()) return;
    if (servers->is_object()) {
        keep_object_entries(*servers);
    } else {
        document.erase(servers);
    }
}

const std::array<FieldRule, 11>& field_rules() {
    static const std::array<FieldRule, 11> rules = {{
        {"id", is_non_empty_string, "a non-empty string", nullptr},
        {"name", is_non_empty_string, "a non-empty string", nullptr},
        {"workspacepaths", is_list_of_strings, "a list of strings", keep_string_entries},
        {"ownerId", [](const Json& v) { return v.is_string(); }, "a string", nullptr},
        {"status", [](const Json& v) { return v.is_string(); }, "a string", nullptr},
        {"isShellEnabled", [](const Json& v) { return v.is_boolean(); }, "a boolean", nullptr},
        {"isFileSystemEnabled", [](const Json& v) { return v.is_boolean(); }, "a boolean", nullptr},
        {"createdAt", [](const Json& v) { return v.is_number(); }, "a number", nullptr},
        {"installedMCPs", is_object_of_objects, "an object of server records", keep_object_entries},
        {"mcp_json", is_valid_mcp_document, "an object whose mcpServers is an object of launch records",
         keep_valid_servers},
        {"mcp_config_path", is_non_empty_string, "a non-empty string", nullptr},
    }};
    return rules;
}

Status validate_fields(const Json& record) {
    if (!record.is_object()) return Status::failure("the configuration must be a JSON object");
    for (const auto& rule : field_rules()) {
        const auto found = record.find(std::string(rule.name));
        if (found != record.end() && !rule.valid(*found)) {
            return Status::failure("field \"" + std::string(rule.name) + "\" must be " +
                                   std::string(rule.expected));
        }
    }
    return ok_status();
}

// One field of the wrong type must not cost the whole record (and with it the edge's identity):
// the field loses its unusable entries, or is dropped and later filled with its default. Answers
// what was done, one line per field.
std::vector<std::string> repair_fields(Json& record) {
    std::vector<std::string> repairs;
    for (const auto& rule : field_rules()) {
        const auto found = record.find(std::string(rule.name));
        if (found == record.end() || rule.valid(*found)) continue;
        if (rule.keep_valid_entries) rule.keep_valid_entries(*found);
        const bool kept = rule.valid(*found);
        if (!kept) record.erase(found);
        repairs.push_back("field \"" + std::string(rule.name) + "\" must be " + std::string(rule.expected) +
                          (kept ? "; dropped the entries that were not" : "; dropped it"));
    }
    return repairs;
}

bool is_agent_owned(std::string_view field) {
    for (const auto owned : kAgentOwnedFields) {
        if (owned == field) return true;
    }
    return false;
}

// What the servers' supervisor lays over each installed entry: a save sends it back, stale.
constexpr std::array<std::string_view, 5> kServerRuntimeFields = {"tools", "lastError", "serverInfo",
                                                                  "restartCount", "runningSince"};

void drop_server_runtime_fields(Json& installed) {
    if (!installed.is_object()) return;
    for (auto& [id, entry] : installed.items()) {
        if (!entry.is_object()) continue;
        for (const auto field : kServerRuntimeFields) entry.erase(std::string(field));
    }
}

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json builtin_server_entry() {
    return Json{{"serverId", kBuiltinServerId},   {"id", "orbitdesk-builtin"}, {"command", "builtin"},
                {"args", Json::array()},          {"env", Json::object()},     {"tools", Json::array()},
                {"registryId", kBuiltinServerId}, {"status", "RUNNING"}};
}

// JSON text holds only UTF-8: a path with other bytes (a data folder named in another encoding) is
// shown with U+FFFD in their place.
std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.string()); }

Json default_record(const std::filesystem::path& mcp_config_path) {
    return Json{{"id", boost::uuids::to_string(boost::uuids::random_generator()())},
                {"name", host_name()},
                {"workspacepaths", Json::array()},
                {"ownerId", ""},
                {"status", "OFFLINE"},
                {"isShellEnabled", false},
                {"isFileSystemEnabled", false},
                {"createdAt", now_ms()},
                {"installedMCPs", Json{{kBuiltinServerId, builtin_server_entry()}}},
                {"mcp_json", Json{{"mcpServers", Json::object()}}},
                {"mcp_config_path", path_text(mcp_config_path)}};
}

// Fills the fields an older or hand-written record lacks, and puts the built-in server back: it
// stands for the agent's own operations and cannot be removed.
void complete_record(Json& record, const Json& defaults) {
    for (const auto& [key, value] : defaults.items()) {
        if (!record.contains(key)) record[key] = value;
    }
    if (!record["installedMCPs"].contains(kBuiltinServerId)) {
        record["installedMCPs"][kBuiltinServerId] = builtin_server_entry();
    }
}

// The agent's files hold a key-bearing configuration: readable by the user only.
Status write_private_file(const std::filesystem::path& path, std::string_view text) {
    if (auto written = replace_file_atomically(path, text, 0600); !written) {
        return Status::failure("cannot write " + path.string() + ": " + written.error());
    }
    return ok_status();
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto text = read_whole_file(path, kMaxConfigFileBytes);
    if (!text) return Result<std::string>::failure("cannot read " + path.string() + ": " + text.error());
    return text;
}

// A file's JSON document, held to the same nesting limit as a client's message.
Result<Json> parse_file(const std::filesystem::path& path, std::string_view text) {
    bool too_deep = false;
    auto document = parse_json_limited(text, too_deep);
    if (!document) {
        return Result<Json>::failure(
            path.string() + (too_deep
                                 ? " is nested deeper than " + std::to_string(kMaxJsonNesting) + " levels"
                                 : " is not valid JSON"));
    }
    return Result<Json>::success(std::move(*document));
}

Result<Json> parse_mcp_document(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return Result<Json>::failure(text.error());
    auto document = parse_file(path, text.value());
    if (!document) return Result<Json>::failure("MCP configuration file " + document.error());
    if (!is_valid_mcp_document(document.value())) {
        return Result<Json>::failure(
            "MCP configuration file " + path.string() +
            " must hold a JSON object whose mcpServers is an object of launch records");
    }
    return document;
}

std::size_t compact_size(const Json& record) {
    return record.dump(-1, ' ', false, Json::error_handler_t::replace).size();
}

}  // namespace

Status validate_config_update(const Json& partial) { return validate_fields(partial); }

EdgeConfigStore::EdgeConfigStore(std::filesystem::path data_dir, std::shared_ptr<spdlog::logger> log)
    : data_dir_(std::move(data_dir)),
      record_path_(data_dir_ / kEdgeConfigFileName),
      mcp_path_(data_dir_ / kMcpConfigFileName),
      log_(std::move(log)) {}

Result<std::unique_ptr<EdgeConfigStore>> EdgeConfigStore::open(const std::filesystem::path& data_dir,
                                                               std::shared_ptr<spdlog::logger> log) {
    using R = Result<std::unique_ptr<EdgeConfigStore>>;
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return R::failure("cannot create data folder " + data_dir.string() + ": " + error.message());
    // A save cut short by SIGKILL leaves its temporary file behind; nothing else would remove it.
    if (const auto removed =
            remove_leftover_temporaries(data_dir, {kEdgeConfigFileName, kMcpConfigFileName})) {
        log->info("Removed {} unfinished temporary file(s) from the data folder", removed);
    }
    std::unique_ptr<EdgeConfigStore> store(new EdgeConfigStore(data_dir, std::move(log)));
    if (auto loaded = store->load_or_create(); !loaded) return R::failure(loaded.error());
    if (auto synced = store->sync_mcp_config_file(); !synced) return R::failure(synced.error());
    return R::success(std::move(store));
}

Status EdgeConfigStore::load_or_create() {
    const Json defaults = default_record(mcp_path_);
    if (std::filesystem::exists(record_path_)) {
        // An unreadable file is not taken for a corrupt one: the agent stops rather than replace it.
        auto text = read_file(record_path_);
        if (!text) return Status::failure(text.error());
        auto parsed = parse_file(record_path_, text.value());
        std::string problem;
        if (!parsed) {
            problem = parsed.error();
        } else if (!parsed.value().is_object()) {
            problem = "the record is not a JSON object";
        } else if (const auto id = parsed.value().find("id");
                   id == parsed.value().end() || !is_non_empty_string(*id)) {
            problem = "field \"id\" is missing or not a non-empty string";
        }
        if (problem.empty()) {
            Json record = std::move(parsed).value();
            for (const auto& repair : repair_fields(record)) {
                log_->warn("Edge configuration file {}: {}", record_path_.string(), repair);
            }
            if (const auto path = record.find("mcp_config_path");
                path != record.end() && *path != path_text(mcp_path_)) {
                log_->warn(
                    "The MCP configuration is kept in {}; the record named {}, which the agent no longer "
                    "uses",
                    mcp_path_.string(), path->dump(-1, ' ', false, Json::error_handler_t::replace));
            }
            complete_record(record, defaults);
            record["mcp_config_path"] = path_text(mcp_path_);
            record["status"] = "OFFLINE";  // runtime state, which the serving side keeps
            record_bytes_ = compact_size(record);
            record_ = std::move(record);
            log_->info("Loaded edge configuration {} from {}", record_["id"].get<std::string>(),
                       record_path_.string());
            return ok_status();
        }
        auto aside = move_aside_corrupt_file(record_path_, std::chrono::system_clock::now());
        if (!aside) {
            return Status::failure("edge configuration file " + record_path_.string() + " is corrupt (" +
                                   problem + ") and could not be moved aside: " + aside.error());
        }
        log_->error(
            "Edge configuration file {} is corrupt ({}); moved it aside to {} and starting with a new "
            "configuration",
            record_path_.string(), problem, aside.value().string());
    }
    if (auto saved = save_record(defaults); !saved) return saved;
    record_ = defaults;
    record_bytes_ = compact_size(record_);
    log_->info("Created edge configuration {} in {}", record_["id"].get<std::string>(),
               record_path_.string());
    return ok_status();
}

// The MCP configuration file is where users may edit mcp_json by hand: adopt a valid one, move
// a corrupt one aside, and write the record's mcp_json where there is none.
Status EdgeConfigStore::sync_mcp_config_file() {
    if (std::filesystem::exists(mcp_path_)) {
        auto document = parse_mcp_document(mcp_path_);
        if (document) {
            if (document.value() != record_["mcp_json"]) {
                Json updated = record_;
                updated["mcp_json"] = std::move(document).value();
                if (auto saved = save_record(updated); !saved) return saved;
                record_bytes_ = compact_size(updated);
                record_ = std::move(updated);
                log_->info("Took mcp_json from {}", mcp_path_.string());
            }
            return ok_status();
        }
        auto aside = move_aside_corrupt_file(mcp_path_, std::chrono::system_clock::now());
        if (!aside)
            return Status::failure(document.error() + " and could not be moved aside: " + aside.error());
        log_->error("{}; moved it aside to {} and writing the stored mcp_json in its place", document.error(),
                    aside.value().string());
    }
    return write_private_file(mcp_path_, to_file_text(record_["mcp_json"]));
}

Status EdgeConfigStore::save_record(const Json& record) {
    return write_private_file(record_path_, to_file_text(record));
}

ChangeOutcome EdgeConfigStore::apply_update(const Json& partial) {
    Json updated = record_;
    for (const auto& [key, value] : partial.items()) {
        if (is_agent_owned(key)) {
            log_->warn("Ignoring field \"{}\" of a configuration update: the agent manages it", key);
            continue;
        }
        updated[key] = value;
        if (key == "installedMCPs") drop_server_runtime_fields(updated[key]);
    }
    complete_record(updated, record_);
    const bool mcp_changed = updated["mcp_json"] != record_["mcp_json"];
    return commit(std::move(updated), mcp_changed);
}

Result<Json> EdgeConfigStore::read_mcp_document(
    const std::optional<std::filesystem::path>& config_path) const {
    return parse_mcp_document(config_path.value_or(mcp_path_));
}

ChangeOutcome EdgeConfigStore::adopt_mcp_document(Json document,
                                                  const std::optional<std::filesystem::path>& config_path) {
    Json updated = record_;
    updated["mcp_json"] = std::move(document);
    // A document from elsewhere is kept in the agent's own file from now on.
    const bool from_elsewhere =
        config_path && config_path->lexically_normal() != mcp_path_.lexically_normal();
    return commit(std::move(updated), from_elsewhere);
}

std::vector<ClearSecret> EdgeConfigStore::take_out_clear_secrets() {
    auto taken = take_out_secrets(record_, Json::object());
    record_bytes_ = compact_size(record_);
    return taken;
}

Status EdgeConfigStore::save_files() {
    if (auto written = write_private_file(mcp_path_, to_file_text(record_["mcp_json"])); !written)
        return written;
    return save_record(record_);
}

// Saves `updated` as the record, and its mcp_json in the MCP configuration file when asked; on
// any failure both files and the record in memory stay as they were.
ChangeOutcome EdgeConfigStore::commit(Json updated, bool write_mcp_file) {
    if (updated == record_ && !write_mcp_file) return ChangeOutcome::done();
    const std::size_t bytes = compact_size(updated);
    // A record already over the limit (edited by hand) may still shrink.
    if (bytes > kMaxRecordBytes && bytes > record_bytes_) {
        return ChangeOutcome::refused("the configuration would take " + std::to_string(bytes) +
                                      " bytes; at most " + std::to_string(kMaxRecordBytes) + " are kept");
    }
    if (write_mcp_file) {
        if (auto written = write_private_file(mcp_path_, to_file_text(updated["mcp_json"])); !written) {
            return ChangeOutcome::failed(written.error());
        }
    }
    if (auto saved = save_record(updated); !saved) {
        if (write_mcp_file) {
            // Keep the MCP file in step with the record that is still in force.
            if (auto restored = write_private_file(mcp_path_, to_file_text(record_["mcp_json"])); !restored) {
                log_->error("Could not restore {}: {}", mcp_path_.string(), restored.error());
            }
        }
        return ChangeOutcome::failed(saved.error());
    }
    record_ = std::move(updated);
    record_bytes_ = bytes;
    return ChangeOutcome::done();
}

}  // namespace orbitdesk::agent
