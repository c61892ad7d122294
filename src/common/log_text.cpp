#include "common/log_text.hpp"

#include <cstdio>

#include "common/utf8.hpp"

namespace orbitdesk {
namespace {

bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string escape_for_log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = utf8_step(text, offset);
        const char32_t code_point = step.code_point;
        if (!step.valid) {
            out += kReplacementCharacter;
        } else if (code_point == '"' || code_point == '\\') {
            out += '\\';
            out += static_cast<char>(code_point);
        } else if (code_point == '\n') {
            out += "\\n";
        } else if (code_point == '\r') {
            out += "\\r";
        } else if (code_point == '\t') {
            out += "\\t";
        } else if (code_point == '\0') {
            out += "\\0";
        } else if (is_control(code_point)) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(code_point));
            out += escape;
        } else {
            out.append(text.substr(offset, step.length));
        }
        offset += step.length;
    }
    return out;
}

std::string quoted_for_log(std::string_view text) { return '"' + escape_for_log(text) + '"'; }

}  // namespace orbitdesk
