#include "deep_link/desktop_entry.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace orbitdesk::deep_link {
namespace {

bool has_control_characters(std::string_view text, std::string_view allowed) {
    return std::any_of(text.begin(), text.end(), [allowed](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 || byte == 0x7F) && allowed.find(c) == std::string_view::npos;
    });
}

// The escapes of a desktop entry's string values; applied last, over the quoted argument.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One quoted argument of an Exec line: inside double quotes, '"', '`', '$' and '\' take a
// backslash, and a literal '%' is written "%%".
std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        } else if (c == '%') {
            out += '%';
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

Result<std::string> exec_line_for(const std::filesystem::path& executable) {
    const std::string& path = executable.native();
    if (!executable.is_absolute()) {
        return Result<std::string>::failure("executable path is not absolute: " + path);
    }
    if (!is_valid_utf8(path)) {
        return Result<std::string>::failure("executable path is not valid UTF-8");
    }
    if (has_control_characters(path, "\t\n\r")) {
        return Result<std::string>::failure("executable path contains control characters");
    }
    return Result<std::string>::success(escape_string_value(quote_exec_argument(path)) + " %u");
}

Result<std::string> url_handler_desktop_entry(std::string_view application_name,
                                              const std::filesystem::path& executable,
                                              std::string_view scheme) {
    auto exec = exec_line_for(executable);
    if (!exec.ok()) {
        return exec;
    }
    if (!is_valid_utf8(application_name) || has_control_characters(application_name, "")) {
        return Result<std::string>::failure("application name is not plain text");
    }
    std::string entry = "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + escape_string_value(application_name) + "\n";
    entry += "Exec=" + exec.value() + "\n";
    entry += "Terminal=false\n";
    entry += "NoDisplay=true\n";
    entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
    return Result<std::string>::success(std::move(entry));
}

}  // namespace orbitdesk::deep_link
