#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "window_state/window_state.hpp"

namespace orbitdesk::window_state {

// Reads the saved geometry record. Accepts an object with the integer members "width" and
// "height" (unsigned 32-bit, required) and "x" and "y" (signed 32-bit, 100 when absent), members
// in any order, other members skipped; or an array of two to four integers in that order.
// Anything looser (fractions, exponents, strings, booleans, null, a member given twice, text after
// the value) is refused with a message that says what was wrong.
Result<WindowState> parse_window_state(std::string_view text);

// The stored form: {"width":W,"height":H,"x":X,"y":Y} with no whitespace and no line break.
std::string serialize_window_state(const WindowState& state);

}  // namespace orbitdesk::window_state
