#include "agent/edge_config_store.hpp"

#include <unistd.h>

#include <array>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <climits>
#include <functional>
#include <string_view>

#include "agent/corrupt_file.hpp"
#include "common/file_io.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::array<std::string_view, 4> kAgentOwnedFields = {"id", "status", "createdAt",
                                                               "mcp_config_path"};

struct FieldRule {
    std::string_view name;
    std::function<bool(const Json&)> valid;
    std::string_view expected;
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

const std::array<FieldRule, 11>& field_rules() {
    static const std::array<FieldRule, 11> rules = {{
        {"id", [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); },
         "a non-empty string"},
        {"name", [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); },
         "a non-empty string"},
        {"workspacepaths",
         [](const Json& v) {
             if (!v.is_array()) return false;
             for (const auto& path : v) {
                 if (!path.is_string()) return false;
             }
             return true;
         },
         "a list of strings"},
        {"ownerId", [](const Json& v) { return v.is_string(); }, "a string"},
        {"status", [](const Json& v) { return v.is_string(); }, "a string"},
        {"isShellEnabled", [](const Json& v) { return v.is_boolean(); }, "a boolean"},
        {"isFileSystemEnabled", [](const Json& v) { return v.is_boolean(); }, "a boolean"},
        {"createdAt", [](const Json& v) { return v.is_number(); }, "a number"},
        {"installedMCPs", is_object_of_objects, "an object of server records"},
        {"mcp_json", is_valid_mcp_document, "an object whose mcpServers is an object of launch records"},
        {"mcp_config_path", [](const Json& v) { return v.is_string() && !v.get<std::string>().empty(); },
         "a non-empty string"},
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

bool is_agent_owned(std::string_view field) {
    for (const auto owned : kAgentOwnedFields) {
        if (owned == field) return true;
    }
    return false;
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
                {"mcp_config_path", mcp_config_path.string()}};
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
    auto text = read_whole_file(path);
    if (!text) return Result<std::string>::failure("cannot read " + path.string() + ": " + text.error());
    return text;
}

Result<Json> parse_mcp_document(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return Result<Json>::failure(text.error());
    auto document = Json::parse(text.value(), nullptr, false);
    if (document.is_discarded()) {
        return Result<Json>::failure("MCP configuration file " + path.string() + " is not valid JSON");
    }
    if (!is_valid_mcp_document(document)) {
        return Result<Json>::failure(
            "MCP configuration file " + path.string() +
            " must hold a JSON object whose mcpServers is an object of launch records");
    }
    return Result<Json>::success(std::move(document));
}

}  // namespace

Status validate_config_update(const Json& partial) { return validate_fields(partial); }

EdgeConfigStore::EdgeConfigStore(std::filesystem::path data_dir, std::shared_ptr<spdlog::logger> log)
    : data_dir_(std::move(data_dir)), record_path_(data_dir_ / kEdgeConfigFileName), log_(std::move(log)) {}

Result<std::unique_ptr<EdgeConfigStore>> EdgeConfigStore::open(const std::filesystem::path& data_dir,
                                                               std::shared_ptr<spdlog::logger> log) {
    using R = Result<std::unique_ptr<EdgeConfigStore>>;
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) return R::failure("cannot create data folder " + data_dir.string() + ": " + error.message());
    std::unique_ptr<EdgeConfigStore> store(new EdgeConfigStore(data_dir, std::move(log)));
    if (auto loaded = store->load_or_create(); !loaded) return R::failure(loaded.error());
    if (auto synced = store->sync_mcp_config_file(); !synced) return R::failure(synced.error());
    return R::success(std::move(store));
}

std::filesystem::path EdgeConfigStore::mcp_config_path() const {
    return std::filesystem::path(record_["mcp_config_path"].get<std::string>());
}

Status EdgeConfigStore::load_or_create() {
    const Json defaults = default_record(data_dir_ / kMcpConfigFileName);
    if (std::filesystem::exists(record_path_)) {
        auto text = read_file(record_path_);
        if (!text) return Status::failure(text.error());
        Json record = Json::parse(text.value(), nullptr, false);
        std::string problem;
        if (record.is_discarded()) {
            problem = "not valid JSON";
        } else if (auto valid = validate_fields(record); !valid) {
            problem = valid.error();
        } else if (!record.contains("id")) {
            problem = "field \"id\" is missing";
        }
        if (problem.empty()) {
            complete_record(record, defaults);
            record["status"] = "OFFLINE";  // nobody is signed in to a freshly started agent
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
    log_->info("Created edge configuration {} in {}", record_["id"].get<std::string>(),
               record_path_.string());
    return ok_status();
}

// The MCP configuration file is where users may edit mcp_json by hand: adopt a valid one, move
// a corrupt one aside, and write the record's mcp_json where there is none.
Status EdgeConfigStore::sync_mcp_config_file() {
    const auto path = mcp_config_path();
    if (std::filesystem::exists(path)) {
        auto document = parse_mcp_document(path);
        if (document) {
            if (document.value() != record_["mcp_json"]) {
                Json updated = record_;
                updated["mcp_json"] = std::move(document).value();
                if (auto saved = save_record(updated); !saved) return saved;
                record_ = std::move(updated);
                log_->info("Took mcp_json from {}", path.string());
            }
            return ok_status();
        }
        auto aside = move_aside_corrupt_file(path, std::chrono::system_clock::now());
        if (!aside)
            return Status::failure(document.error() + " and could not be moved aside: " + aside.error());
        log_->error("{}; moved it aside to {} and writing the stored mcp_json in its place", document.error(),
                    aside.value().string());
    }
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return write_private_file(path, record_["mcp_json"].dump(2) + "\n");
}

Status EdgeConfigStore::save_record(const Json& record) {
    return write_private_file(record_path_, record.dump(2) + "\n");
}

Status EdgeConfigStore::apply_update(const Json& partial) {
    Json updated = record_;
    for (const auto& [key, value] : partial.items()) {
        if (is_agent_owned(key)) {
            log_->warn("Ignoring field \"{}\" of a configuration update: the agent manages it", key);
            continue;
        }
        updated[key] = value;
    }
    complete_record(updated, record_);
    if (updated == record_) return ok_status();

    const bool mcp_changed = updated["mcp_json"] != record_["mcp_json"];
    if (mcp_changed) {
        if (auto written = write_private_file(mcp_config_path(), updated["mcp_json"].dump(2) + "\n");
            !written) {
            return written;
        }
    }
    if (auto saved = save_record(updated); !saved) {
        if (mcp_changed) {
            // Keep the MCP file in step with the record that is still in force.
            if (auto restored = write_private_file(mcp_config_path(), record_["mcp_json"].dump(2) + "\n");
                !restored) {
                log_->error("Could not restore {}: {}", mcp_config_path().string(), restored.error());
            }
        }
        return saved;
    }
    record_ = std::move(updated);
    return ok_status();
}

Status EdgeConfigStore::reload_mcp_config(const std::optional<std::filesystem::path>& config_path) {
    const std::filesystem::path path = config_path.value_or(mcp_config_path());
    auto document = parse_mcp_document(path);
    if (!document) return Status::failure(document.error());
    Json updated = record_;
    updated["mcp_json"] = std::move(document).value();
    updated["mcp_config_path"] = path.string();
    if (updated != record_) {
        if (auto saved = save_record(updated); !saved) return saved;
        record_ = std::move(updated);
    }
    return ok_status();
}

bool EdgeConfigStore::set_online(bool online) {
    const char* status = online ? "ONLINE" : "OFFLINE";
    if (record_["status"] == status) return false;
    record_["status"] = status;
    return true;
}

}  // namespace orbitdesk::agent
