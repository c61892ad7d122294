#include "common/utf8.hpp"

namespace orbitdesk {
namespace {

struct LeadByte {
    std::size_t length;  // 0: cannot start a character
    unsigned char second_min;
    unsigned char second_max;
};

// The well-formed sequences of the Unicode standard (table 3-7): the lead byte fixes the length and
// narrows the range of the second byte, which excludes overlong forms, surrogates and values
// past U+10FFFF.
LeadByte classify(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead < 0xC2) return {0, 0, 0};
    if (lead < 0xE0) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead < 0xF0) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead < 0xF4) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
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
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

Utf8Step utf8_step(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    const LeadByte kind = classify(lead);
    if (kind.length == 0) {
        return {1, false, 0};
    }
    if (kind.length == 1) {
        return {1, true, lead};
    }
    char32_t code_point = lead & (0xFF >> (kind.length + 1));
    for (std::size_t i = 1; i < kind.length; ++i) {
        if (offset + i >= text.size()) {
            return {i, false, 0};
        }
        const auto byte = static_cast<unsigned char>(text[offset + i]);
        const unsigned char min = i == 1 ? kind.second_min : 0x80;
        const unsigned char max = i == 1 ? kind.second_max : 0xBF;
        if (byte < min || byte > max) {
            return {i, false, 0};
        }
        code_point = (code_point << 6) | (byte & 0x3F);
    }
    return {kind.length, true, code_point};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const Utf8Step step = utf8_step(text, offset);
        if (!step.valid) {
            return false;
        }
        offset += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        const Utf8Step step = utf8_step(bytes, offset);
        if (step.valid) {
            out.append(bytes.substr(offset, step.length));
        } else {
            out += kReplacementCharacter;
        }
        offset += step.length;
    }
    return out;
}

std::string valid_utf8_prefix(std::string_view text, std::size_t limit) {
    std::string valid = to_valid_utf8(text);
    if (valid.size() <= limit) return valid;
    std::size_t end = 0;
    while (end < valid.size()) {
        const auto step = utf8_step(valid, end);
        if (end + step.length > limit) break;
        end += step.length;
    }
    valid.resize(end);
    return valid;
}

std::string_view trim_trailing_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t start = last_code_point_start(text);
        const Utf8Step step = utf8_step(text, start);
        if (!step.valid || start + step.length != text.size() || !is_unicode_whitespace(step.code_point))
            break;
        text.remove_suffix(step.length);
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

}  // namespace orbitdesk
