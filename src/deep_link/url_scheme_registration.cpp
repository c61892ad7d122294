#include "deep_link/url_scheme_registration.hpp"

#include <system_error>

#include "common/file_io.hpp"
#include "deep_link/desktop_entry.hpp"
#include "deep_link/mimeapps_list.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::deep_link {
namespace {

std::optional<std::filesystem::path> absolute_path_in(const EnvLookup& environment, std::string_view name) {
    const auto value = environment(name);
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) {
        return std::nullopt;
    }
    return std::filesystem::path(*value);
}

bool is_valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !(scheme.front() >= 'a' && scheme.front() <= 'z')) {
        return false;
    }
    for (char c : scheme) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

std::string describe(const std::filesystem::path& path, std::string_view what, std::string_view error) {
    return std::string(what) + " " + path.string() + ": " + std::string(error);
}

// Content of a file that may be absent (absent reads as empty); any other read failure is an error so
// that an unreadable file is never replaced by one that lost its lines.
Result<std::string> read_if_present(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) {
        return Result<std::string>::success("");
    }
    auto content = read_whole_file(path);
    if (!content.ok()) {
        return Result<std::string>::failure(describe(path, "cannot read", content.error()));
    }
    return content;
}

// Writes `content` unless the file already holds exactly that. Returns whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, const std::string& current,
                              const std::string& content) {
    if (current == content) {
        return Result<bool>::success(false);
    }
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return Result<bool>::failure(describe(path.parent_path(), "cannot create", error.message()));
    }
    const Status written = replace_file_atomically(path, content);
    if (!written.ok()) {
        return Result<bool>::failure(describe(path, "cannot write", written.error()));
    }
    return Result<bool>::success(true);
}

// A mimeapps.list kept as a link (dotfile managers do that) is updated where it points, so the link
// survives the atomic replacement.
std::filesystem::path resolve_link(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) {
        return path;
    }
    const auto target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target;
}

// The program that links should start. An AppImage runs from a mount that changes on every start,
// so the image file itself (which its runtime names in APPIMAGE) is registered instead.
Result<std::filesystem::path> this_executable(const EnvLookup& environment) {
    using PathResult = Result<std::filesystem::path>;
    if (const auto appimage = absolute_path_in(environment, "APPIMAGE")) {
        return PathResult::success(*appimage);
    }
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return PathResult::failure("cannot find this executable: " + error.message());
    }
    // After an update replaced the file, the kernel names the old one like this; registering it would
    // point links at a program that no longer exists.
    if (executable.native().ends_with(" (deleted)")) {
        return PathResult::failure("this executable was removed from " + executable.string());
    }
    return PathResult::success(std::move(executable));
}

// The prefix of an installed layout: <prefix>/bin/<exe> or <prefix>/lib/<folder>/<exe>.
std::optional<std::filesystem::path> installed_prefix(const std::filesystem::path& executable) {
    const std::filesystem::path folder = executable.parent_path();
    if (folder.filename() == "bin") {
        return folder.parent_path();
    }
    if (folder.parent_path().filename() == "lib") {
        return folder.parent_path().parent_path();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> packaged_handler_entry(const std::filesystem::path& executable,
                                                            std::string_view desktop_id,
                                                            std::string_view scheme) {
    const auto prefix = installed_prefix(executable);
    if (!prefix) {
        return std::nullopt;
    }
    const std::filesystem::path entry = *prefix / "share" / "applications" / desktop_id;
    const auto content = read_whole_file(entry);
    if (!content.ok()) {
        return std::nullopt;
    }
    const std::string mime_type = "x-scheme-handler/" + std::string(scheme) + ";";
    for (std::string_view rest = content.value(); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("MimeType=") &&
            (std::string(line.substr(9)) + ";").find(mime_type) != std::string::npos) {
            return entry;
        }
    }
    return std::nullopt;
}

Result<DesktopIntegrationPaths> desktop_integration_paths(const EnvLookup& environment) {
    const auto data_home =
        user_base_dir(environment, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
    if (!data_home) return Result<DesktopIntegrationPaths>::failure(data_home.error());
    const auto config_home = user_base_dir(environment, "XDG_CONFIG_HOME", ".config");
    if (!config_home) return Result<DesktopIntegrationPaths>::failure(config_home.error());
    return Result<DesktopIntegrationPaths>::success(DesktopIntegrationPaths{
        data_home.value() / "applications",
        config_home.value() / "mimeapps.list",
    });
}

std::string url_handler_desktop_id(std::string_view scheme) {
    return std::string(scheme) + "-handler.desktop";
}

Result<RegistrationOutcome> register_url_scheme(const UrlSchemeHandler& handler,
                                                const DesktopIntegrationPaths& paths) {
    using Outcome = Result<RegistrationOutcome>;
    if (!is_valid_scheme(handler.scheme)) {
        return Outcome::failure("invalid URL scheme: " + handler.scheme);
    }
    const auto entry =
        url_handler_desktop_entry(handler.application_name, handler.executable, handler.scheme);
    if (!entry.ok()) {
        return Outcome::failure(entry.error());
    }
    const std::string desktop_id = url_handler_desktop_id(handler.scheme);
    const std::filesystem::path entry_path = paths.applications_dir / desktop_id;
    const auto current_entry = read_if_present(entry_path);
    if (!current_entry.ok()) {
        return Outcome::failure(current_entry.error());
    }
    const auto entry_written = write_if_changed(entry_path, current_entry.value(), entry.value());
    if (!entry_written.ok()) {
        return Outcome::failure(entry_written.error());
    }

    const std::filesystem::path mimeapps = resolve_link(paths.mimeapps_list);
    const auto current_defaults = read_if_present(mimeapps);
    if (!current_defaults.ok()) {
        return Outcome::failure(current_defaults.error());
    }
    const auto defaults_written = write_if_changed(
        mimeapps, current_defaults.value(),
        with_default_application(current_defaults.value(), "x-scheme-handler/" + handler.scheme, desktop_id));
    if (!defaults_written.ok()) {
        return Outcome::failure(defaults_written.error());
    }
    return Outcome::success(entry_written.value() || defaults_written.value()
                                ? RegistrationOutcome::registered
                                : RegistrationOutcome::already_registered);
}

void register_url_scheme_for_this_executable(std::string_view scheme, std::string_view application_name,
                                             std::string_view packaged_desktop_id,
                                             const EnvLookup& environment) {
    const auto fail = [scheme](const std::string& error) {
        logging::shell_log().error("Failed to register the {}:// URL scheme: {}", scheme, error);
    };
    const auto executable = this_executable(environment);
    if (!executable.ok()) {
        return fail(executable.error());
    }
    if (const auto packaged = packaged_handler_entry(executable.value(), packaged_desktop_id, scheme)) {
        logging::shell_log().info("{}:// links are handled by the installed {}", scheme, packaged->string());
        return;
    }
    const auto paths = desktop_integration_paths(environment);
    if (!paths.ok()) {
        return fail(paths.error());
    }
    const auto outcome = register_url_scheme(
        {std::string(scheme), std::string(application_name), executable.value()}, paths.value());
    if (!outcome.ok()) {
        return fail(outcome.error());
    }
    if (outcome.value() == RegistrationOutcome::registered) {
        logging::shell_log().info("Registered {} as the handler of {}:// links",
                                  url_handler_desktop_id(scheme), scheme);
    }
}

}  // namespace orbitdesk::deep_link
