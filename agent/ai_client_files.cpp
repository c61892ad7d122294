#include "agent/ai_client_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "common/file_io.hpp"
#include "common/log_text.hpp"
#include "common/utf8.hpp"

namespace orbitdesk::agent {
namespace {

constexpr std::string_view kHomePrefix = "~/";
constexpr std::string_view kConfigPrefix = "$CONFIG/";

std::string system_error_text(int error) { return std::generic_category().message(error); }

// A relative path that stays below its base: no "..", no absolute part, nothing empty.
bool stays_below(const std::filesystem::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    for (const auto& part : relative) {
        if (part == ".." || part == "." || part.empty()) return false;
    }
    return true;
}

bool valid_table_path(std::string_view path) {
    std::string_view rest;
    if (path.starts_with(kHomePrefix)) {
        rest = path.substr(kHomePrefix.size());
    } else if (path.starts_with(kConfigPrefix)) {
        rest = path.substr(kConfigPrefix.size());
    } else {
        return false;
    }
    return stays_below(std::filesystem::path(rest));
}

// Writes a copy of `bytes` that nothing may overwrite: created exclusively, so an existing backup
// (or anything planted in its place) stays as it is.
Status write_backup_once(const std::filesystem::path& backup, std::string_view bytes, mode_t mode) {
    const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0) {
        if (errno == EEXIST) return ok_status();
        return Status::failure(system_error_text(errno));
    }
    Status outcome = ok_status();
    if (::fchmod(fd, mode & 07777) != 0) outcome = Status::failure(system_error_text(errno));
    while (outcome.ok() && !bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            outcome = Status::failure(system_error_text(errno));
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (outcome.ok() && ::fsync(fd) != 0) outcome = Status::failure(system_error_text(errno));
    if (::close(fd) != 0 && outcome.ok()) outcome = Status::failure(system_error_text(errno));
    // A half-written backup would later pass for the original.
    if (!outcome.ok()) ::unlink(backup.c_str());
    return outcome;
}

// Where a write lands: the file itself, or the file a link there points to (followed through
// every link), so that a configuration kept elsewhere and linked in stays linked.
Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    using R = Result<std::filesystem::path>;
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        return R::success(path);
    }
    auto target = std::filesystem::canonical(path, error);
    if (error) return R::failure("it is a link to a file that cannot be reached: " + error.message());
    return R::success(std::move(target));
}

std::string home_relative(const std::filesystem::path& path, const std::filesystem::path& home) {
    const auto relative = path.lexically_relative(home);
    if (!relative.empty() && *relative.begin() != "..") return "~/" + relative.string();
    return path.string();
}

}  // namespace

std::string ai_client_file_version(std::string_view bytes) {
    // FNV-1a over the bytes, with their length: tells a changed file from the one read.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%zu-%016llx", bytes.size(), static_cast<unsigned long long>(hash));
    return text;
}

Result<std::vector<AiClientEntry>> parse_ai_client_table(std::string_view text) {
    using R = Result<std::vector<AiClientEntry>>;
    bool too_deep = false;
    const auto document = parse_json_limited(text, too_deep);
    if (!document || !document->is_object() || !document->contains("clients") ||
        !(*document)["clients"].is_array()) {
        return R::failure("the table of AI clients is not an object with a list of clients");
    }
    std::vector<AiClientEntry> clients;
    for (const auto& row : (*document)["clients"]) {
        if (!row.is_object()) return R::failure("a row of the table of AI clients is not an object");
        const auto text_at = [&row](const Json& value) {
            return value.is_string() ? value.get<std::string>() : "";
        };
        AiClientEntry entry{text_at(row.value("id", Json())), text_at(row.value("format", Json())),
                            text_at(row.value("paths", Json::object()).value("linux", Json())),
                            text_at(row.value("installedWhen", Json()))};
        if (entry.id.empty() ||
            (entry.format != "json" && entry.format != "jsonc" && entry.format != "toml") ||
            !valid_table_path(entry.linux_path) || !valid_table_path(entry.installed_when)) {
            return R::failure("the AI client row \"" + entry.id + "\" lacks an id, a format or valid paths");
        }
        clients.push_back(std::move(entry));
    }
    return R::success(std::move(clients));
}

const std::vector<AiClientEntry>& compiled_ai_clients() {
    static const std::vector<AiClientEntry> clients = [] {
        auto parsed = parse_ai_client_table(compiled_ai_client_table_text());
        // The table is part of the build; a test of it fails long before this could.
        return parsed ? std::move(parsed).value() : std::vector<AiClientEntry>{};
    }();
    return clients;
}

std::optional<AiClientFolders> ai_client_folders_from(const EnvLookup& env) {
    const auto home = env("HOME");
    if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) return std::nullopt;
    auto config = user_base_dir(env, "XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    return AiClientFolders{std::filesystem::path(*home), config.value()};
}

AiClientFiles::AiClientFiles(std::vector<AiClientEntry> clients, std::optional<AiClientFolders> folders,
                             std::shared_ptr<spdlog::logger> log)
    : clients_(std::move(clients)), folders_(std::move(folders)), log_(std::move(log)) {}

const AiClientEntry* AiClientFiles::find(std::string_view client_id) const {
    for (const auto& client : clients_) {
        if (client.id == client_id) return &client;
    }
    return nullptr;
}

std::filesystem::path AiClientFiles::resolve(const std::string& table_path) const {
    if (table_path.starts_with(kHomePrefix)) return folders_->home / table_path.substr(kHomePrefix.size());
    return folders_->config / table_path.substr(kConfigPrefix.size());
}

bool AiClientFiles::installed(const AiClientEntry& client) const {
    std::error_code error;
    return std::filesystem::exists(resolve(client.installed_when), error);
}

Json AiClientFiles::list() const {
    Json clients = Json::array();
    for (const auto& client : clients_) {
        Json row{{"id", client.id}, {"installed", false}, {"exists", false}, {"path", client.linux_path}};
        if (folders_) {
            const auto path = resolve(client.linux_path);
            std::error_code error;
            row["installed"] = installed(client);
            row["exists"] = std::filesystem::exists(path, error);
            row["path"] = home_relative(path, folders_->home);
        }
        clients.push_back(std::move(row));
    }
    return clients;
}

Result<Json> AiClientFiles::read(std::string_view client_id) const {
    using R = Result<Json>;
    const auto* client = find(client_id);
    if (client == nullptr) return R::failure("unknown AI client");
    if (!folders_) return R::failure("the home folder is not known (HOME is not an absolute path)");
    const auto path = resolve(client->linux_path);
    const std::string shown = home_relative(path, folders_->home);
    const auto read_text = [&shown](const std::filesystem::path& file) -> Result<std::string> {
        auto bytes = read_whole_file(file, kMaxAiClientFileBytes);
        if (!bytes) return Result<std::string>::failure(shown + ": " + bytes.error());
        if (!is_valid_utf8(bytes.value())) return Result<std::string>::failure(shown + " is not UTF-8 text");
        return bytes;
    };
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return R::success(
            Json{{"exists", false}, {"text", ""}, {"version", kMissingFileVersion}, {"backup", nullptr}});
    }
    auto text = read_text(path);
    if (!text) return R::failure(text.error());
    // The file as it was before the agent first changed it, so that the page can give it back.
    Json backup = nullptr;
    if (auto target = write_target(path)) {
        auto backup_path = target.value();
        backup_path += kAiClientBackupSuffix;
        if (std::filesystem::is_regular_file(backup_path, error)) {
            if (auto kept = read_text(backup_path)) backup = kept.value();
        }
    }
    const std::string version = ai_client_file_version(text.value());
    return R::success(Json{{"exists", true},
                           {"text", std::move(text).value()},
                           {"version", version},
                           {"backup", std::move(backup)}});
}

AiClientWrite AiClientFiles::write(std::string_view client_id, std::string_view text,
                                   std::string_view version) {
    using Kind = AiClientWrite::Kind;
    const auto* client = find(client_id);
    if (client == nullptr) return {Kind::kRefused, "unknown AI client"};
    if (!folders_) return {Kind::kFailed, "the home folder is not known (HOME is not an absolute path)"};
    if (text.size() > kMaxAiClientFileBytes) return {Kind::kRefused, "the text is larger than 4 MiB"};
    if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) {
        return {Kind::kRefused, "the text is not UTF-8 text"};
    }
    if (client->format == "json" && !text.empty()) {
        // Strict JSON files are checked here; JSON with comments and TOML are checked by the page,
        // which computed the edit with a parser of that format.
        bool too_deep = false;
        const auto document = parse_json_limited(text, too_deep);
        if (!document || !document->is_object()) return {Kind::kRefused, "the text is not a JSON object"};
    }

    const auto path = resolve(client->linux_path);
    const std::string shown = home_relative(path, folders_->home);
    auto target = write_target(path);
    if (!target) return {Kind::kFailed, shown + ": " + target.error()};

    std::error_code error;
    const bool exists = std::filesystem::exists(target.value(), error);
    std::string current;
    mode_t mode = 0600;  // a new file holds a token: nobody else reads it
    if (exists) {
        auto bytes = read_whole_file(target.value(), kMaxAiClientFileBytes);
        if (!bytes) return {Kind::kFailed, shown + ": " + bytes.error()};
        current = std::move(bytes).value();
        struct stat info {};
        if (::stat(target.value().c_str(), &info) != 0)
            return {Kind::kFailed, shown + ": " + system_error_text(errno)};
        mode = info.st_mode & 07777;
    }
    const std::string current_version = exists ? ai_client_file_version(current) : kMissingFileVersion;
    if (current_version != version) return {Kind::kConflict, shown + " changed since it was read"};

    const auto folder = target.value().parent_path();
    if (!std::filesystem::is_directory(folder, error)) {
        if (!installed(*client))
            return {Kind::kRefused, "the client is not installed: " + shown + " has no folder"};
        std::filesystem::create_directories(folder, error);
        if (error) return {Kind::kFailed, shown + ": " + error.message()};
    }
    auto backup = target.value();
    backup += kAiClientBackupSuffix;
    if (exists && text.empty() && !std::filesystem::exists(std::filesystem::symlink_status(backup, error))) {
        // Without a backup the file did not exist before the agent's first change: emptied, it
        // goes, as it was.
        if (::unlink(target.value().c_str()) != 0)
            return {Kind::kFailed, shown + ": " + system_error_text(errno)};
        log_->info("Removed the configuration of AI client {} ({}), which the app had made",
                   quoted_for_log(client->id), quoted_for_log(shown));
        return {Kind::kDone, kMissingFileVersion};
    }
    if (exists) {
        if (auto kept = write_backup_once(backup, current, mode); !kept) {
            return {Kind::kFailed, "could not keep a copy of " + shown + ": " + kept.error()};
        }
    }
    if (auto written = replace_file_atomically(target.value(), text, mode, ModeRule::kExact); !written) {
        return {Kind::kFailed, shown + ": " + written.error()};
    }
    log_->info("Changed the configuration of AI client {} ({})", quoted_for_log(client->id),
               quoted_for_log(shown));
    return {Kind::kDone, ai_client_file_version(text)};
}

}  // namespace orbitdesk::agent
