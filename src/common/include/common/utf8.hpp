#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orbitdesk {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// One step through UTF-8 text: a well-formed character, or the longest run of bytes that starts
// like one but is not (never fewer than one byte), so that callers never split a character.
struct Utf8Step {
    std::size_t length = 0;
    bool valid = false;
    char32_t code_point = 0;  // meaningful only when valid
};

// Decodes the step at `offset`, which must be inside `text`.
Utf8Step utf8_step(std::string_view text, std::size_t offset);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed run replaced by U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// to_valid_utf8 of the text, cut at a character boundary to at most `limit` bytes.
std::string valid_utf8_prefix(std::string_view text, std::size_t limit);

// Removes trailing Unicode white space (which covers a line's own CR and LF) from valid UTF-8.
std::string_view trim_trailing_whitespace(std::string_view text);

// Removes leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

}  // namespace orbitdesk
