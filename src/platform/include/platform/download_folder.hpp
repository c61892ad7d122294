#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbitdesk::platform {

// The user's download folder: XDG_DOWNLOAD_DIR from the text of user-dirs.dirs ("$HOME/..." or an
// absolute path, as xdg-user-dirs writes it), else HOME/Downloads. Any other form is ignored.
std::filesystem::path download_folder(std::optional<std::string_view> user_dirs_text,
                                      const std::filesystem::path& home);

// The file name to save a download under: the last part of the page's suggestion, without
// control characters; "download" when nothing usable remains. The page never picks the folder.
std::string download_file_name(std::string_view suggested);

// A path in `folder` for `file_name` that `taken` does not report: the name itself, else the name
// with " (1)", " (2)" ... before its extension; none after kMaxNumberedNames tries.
inline constexpr unsigned kMaxNumberedNames = 9999;
std::optional<std::filesystem::path> unused_download_path(
    const std::filesystem::path& folder, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& taken);

// The path as the user reads it: inside the home folder it starts with "~/".
std::string path_for_display(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace orbitdesk::platform
