#include "sidecar/text_utf8.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace orbitdesk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes one well-formed UTF-8 sequence at the start of `bytes`; on an ill-formed one returns
// the length of its maximal subpart (at least 1) with no code point.
std::pair<std::optional<char32_t>, std::size_t> decode_one(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};

    std::size_t length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {std::nullopt, 1};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {std::nullopt, i};
        const std::uint8_t next = byte(i);
        const std::uint8_t min = i == 1 ? low : 0x80;
        const std::uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max) return {std::nullopt, i};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Start of the last code point of non-empty valid UTF-8 text.
std::size_t last_code_point_start(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const auto [code_point, length] = decode_one(bytes);
        if (code_point) {
            text.append(bytes.substr(0, length));
        } else {
            text.append(kReplacement);
        }
        bytes.remove_prefix(length);
    }
    return text;
}

std::string_view trim_trailing_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t start = last_code_point_start(text);
        const auto [code_point, length] = decode_one(text.substr(start));
        if (!code_point || start + length != text.size() || !is_unicode_whitespace(*code_point)) break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::string quoted_for_log(std::string_view bytes) {
    constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                           '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string out = "\"";
    while (!bytes.empty()) {
        const auto [code_point, length] = decode_one(bytes);
        if (!code_point) {
            for (std::size_t i = 0; i < length; ++i) {
                const auto b = static_cast<std::uint8_t>(bytes[i]);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
            }
        } else if (*code_point == '"' || *code_point == '\\') {
            out += '\\';
            out += static_cast<char>(*code_point);
        } else if (*code_point == '\n') {
            out += "\\n";
        } else if (*code_point == '\r') {
            out += "\\r";
        } else if (*code_point == '\t') {
            out += "\\t";
        } else if (*code_point < 0x20 || *code_point == 0x7F) {
            const auto b = static_cast<std::uint8_t>(*code_point);
            out += "\\u{";
            if (b >> 4) out += kHex[b >> 4];
            out += kHex[b & 0x0F];
            out += '}';
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    out += '"';
    return out;
}

}  // namespace orbitdesk
