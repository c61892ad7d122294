#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "common/result.hpp"

namespace orbitdesk::deep_link {

// Where a user's desktop looks for application entries and for its default-handler choices.
struct DesktopIntegrationPaths {
    std::filesystem::path applications_dir;  // $XDG_DATA_HOME/applications, else ~/.local/share/applications
    std::filesystem::path mimeapps_list;     // $XDG_CONFIG_HOME/mimeapps.list, else ~/.config/mimeapps.list
};

// Unset, empty or relative XDG variables are ignored, as the base-directory rules require; without
// them an absolute HOME is needed (see user_base_dir).
Result<DesktopIntegrationPaths> desktop_integration_paths(const EnvLookup& environment);

struct UrlSchemeHandler {
    std::string scheme;            // e.g. "orbitdeskedge"
    std::string application_name;  // shown by the desktop when it asks which program opens a link
    std::filesystem::path executable;
};

// Name of the desktop entry written for the scheme, e.g. "orbitdeskedge-handler.desktop".
std::string url_handler_desktop_id(std::string_view scheme);

enum class RegistrationOutcome { already_registered, registered };

// Makes `handler` the user's default program for links of its scheme: writes its desktop entry
// into the applications folder and names it in [Default Applications] of mimeapps.list, keeping
// every other line of that file. Files that already say so are not rewritten. Both files are
// replaced atomically; a failure leaves them as they were (except that the entry may already be in
// place while the default is not).
Result<RegistrationOutcome> register_url_scheme(const UrlSchemeHandler& handler,
                                                const DesktopIntegrationPaths& paths);

// The desktop entry that a package installed for this program: `executable` sits in an installed
// layout (<prefix>/bin/ or <prefix>/lib/<folder>/) and <prefix>/share/applications/<desktop_id>
// declares links of `scheme`. That entry then owns the links system-wide, and a per-user entry
// beside it would only shadow it.
std::optional<std::filesystem::path> packaged_handler_entry(const std::filesystem::path& executable,
                                                            std::string_view desktop_id,
                                                            std::string_view scheme);

// Start-up form for this executable: registers it (found through /proc/self/exe, or the image file
// named by APPIMAGE when running as an AppImage) for `scheme` and logs the outcome, unless a package
// installed it with its own entry `packaged_desktop_id`. A failure is logged as an error and never
// stops the caller.
void register_url_scheme_for_this_executable(std::string_view scheme, std::string_view application_name,
                                             std::string_view packaged_desktop_id,
                                             const EnvLookup& environment = process_env);

}  // namespace orbitdesk::deep_link
