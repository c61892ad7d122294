#include "deep_link/mimeapps_list.hpp"

#include <optional>
#include <vector>

namespace orbitdesk::deep_link {
namespace {

constexpr std::string_view kDefaultsGroup = "Default Applications";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Lines with their terminators, so that joining them gives back the text exactly.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto length = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
    return lines;
}

std::optional<std::string_view> group_name(std::string_view line) {
    const std::string_view content = trim(line);
    if (content.size() < 2 || content.front() != '[' || content.back() != ']') {
        return std::nullopt;
    }
    return content.substr(1, content.size() - 2);
}

bool is_entry_for(std::string_view line, std::string_view key) {
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') {
        return false;
    }
    const auto equals = content.find('=');
    return equals != std::string_view::npos && trim(content.substr(0, equals)) == key;
}

std::string_view line_ending(std::string_view line) {
    if (line.ends_with("\r\n")) {
        return "\r\n";
    }
    return line.ends_with('\n') ? "\n" : "";
}

}  // namespace

std::string with_default_application(std::string_view mimeapps_text, std::string_view mime_type,
                                     std::string_view desktop_id) {
    const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id);
    const std::vector<std::string_view> lines = split_lines(mimeapps_text);

    // Every existing entry of the type in a defaults group is rewritten; without one, the entry
    // goes after the last non-blank line of the first defaults group.
    std::vector<bool> replace(lines.size(), false);
    std::optional<std::size_t> anchor;
    bool found = false;
    bool in_defaults = false;
    bool in_first_defaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto group = group_name(lines[i])) {
            in_defaults = *group == kDefaultsGroup;
            in_first_defaults = in_defaults && !anchor;
            if (in_first_defaults) {
                anchor = i;
            }
            continue;
        }
        if (in_defaults && is_entry_for(lines[i], mime_type)) {
            replace[i] = true;
            found = true;
        }
        if (in_first_defaults && !trim(lines[i]).empty()) {
            anchor = i;
        }
    }

    std::string out;
    if (found) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += replace[i] ? entry + std::string(line_ending(lines[i])) : std::string(lines[i]);
        }
        return out;
    }
    if (anchor) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i == *anchor) {
                const std::string_view ending = line_ending(lines[i]);
                if (ending.empty()) {
                    out += '\n';
                }
                out += entry + std::string(ending.empty() ? "\n" : ending);
            }
        }
        return out;
    }
    out = mimeapps_text;
    if (!out.empty()) {
        out += out.back() == '\n' ? "\n" : "\n\n";
    }
    out += "[" + std::string(kDefaultsGroup) + "]\n" + entry + "\n";
    return out;
}

}  // namespace orbitdesk::deep_link
