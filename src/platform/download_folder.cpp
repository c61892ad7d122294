#include "platform/download_folder.hpp"

#include <sstream>

namespace orbitdesk::platform {

namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomeVariable = "$HOME";
constexpr std::string_view kFallbackName = "download";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of a line KEY="value", with the backslash escapes xdg-user-dirs writes undone.
std::optional<std::string> quoted_value(std::string_view rest) {
    rest = trim(rest);
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return std::nullopt;
    rest = rest.substr(1, rest.size() - 2);
    std::string value;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
    }
    return value;
}

std::optional<std::filesystem::path> configured_folder(std::string_view text,
                                                       const std::filesystem::path& home) {
    std::optional<std::filesystem::path> found;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view entry = trim(line);
        if (!entry.starts_with(kDownloadKey)) continue;
        entry = trim(entry.substr(kDownloadKey.size()));
        if (!entry.starts_with('=')) continue;
        std::optional<std::string> value = quoted_value(entry.substr(1));
        if (!value) continue;
        // The last assignment wins, as when the file is sourced by a shell.
        if (value->starts_with(kHomeVariable) &&
            (value->size() == kHomeVariable.size() || (*value)[kHomeVariable.size()] == '/')) {
            const std::filesystem::path inside =
                std::filesystem::path(value->substr(kHomeVariable.size())).relative_path();
            found = inside.empty() ? home : home / inside;
        } else if (value->starts_with('/')) {
            found = std::filesystem::path(*value);
        }
    }
    return found;
}

}  // namespace

std::filesystem::path download_folder(std::optional<std::string_view> user_dirs_text,
                                      const std::filesystem::path& home) {
    if (user_dirs_text) {
        if (auto folder = configured_folder(*user_dirs_text, home)) return folder->lexically_normal();
    }
    return home / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
    if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested = suggested.substr(slash + 1);
    }
    std::string name;
    for (char c : suggested) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
    }
    name = std::string(trim(name));
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackName);
    return name;
}

std::optional<std::filesystem::path> unused_download_path(
    const std::filesystem::path& folder, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& taken) {
    const std::string name(file_name);
    std::filesystem::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    // "notes.txt" -> "notes (1).txt"; a leading dot (".profile") starts no extension.
    const auto dot = name.find_last_of('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : std::string();
    for (unsigned n = 1; n <= kMaxNumberedNames; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string path_for_display(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::filesystem::path relative = path.lexically_relative(home);
    if (home.empty() || relative.empty() || *relative.begin() == "..") return path.string();
    return "~/" + relative.string();
}

}  // namespace orbitdesk::platform
