#include "commands/text_encoding.hpp"

namespace orbitdesk::commands {

namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 (the first byte alone is then invalid).
std::size_t sequence_length(std::string_view s, std::size_t pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (pos + 1 >= s.size() || byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (pos + i >= s.size() || byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) return 0;
    }
    return length;
}

// How many bytes of an invalid sequence to replace with one U+FFFD: the lead byte plus the
// continuation bytes that were still acceptable.
std::size_t invalid_prefix(std::string_view s, std::size_t pos) {
    std::size_t end = pos + 1;
    auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t expected = lead >= 0xF0 && lead <= 0xF4   ? 4
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                                                          : 1;
    for (; end < pos + expected && end < s.size(); ++end) {
        auto next = static_cast<unsigned char>(s[end]);
        if (next < 0x80 || next > 0xBF) break;
        if (end == pos + 1 && ((lead == 0xE0 && next < 0xA0) || (lead == 0xED && next > 0x9F) ||
                               (lead == 0xF0 && next < 0x90) || (lead == 0xF4 && next > 0x8F))) {
            break;
        }
    }
    return end - pos;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = sequence_length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t length = sequence_length(bytes, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            pos += invalid_prefix(bytes, pos);
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace orbitdesk::commands
