// Any bytes given to the geometry parser: no crash, no undefined behaviour, and every accepted
// record survives a save and a read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "window_state/window_state_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto state = orbitdesk::window_state::parse_window_state(text);
    if (!state.ok()) {
        if (state.error().empty()) {
            std::abort();  // a rejection must say why
        }
        return 0;
    }
    const auto again = orbitdesk::window_state::parse_window_state(
        orbitdesk::window_state::serialize_window_state(state.value()));
    if (!again.ok() || !(again.value() == state.value())) {
        std::abort();
    }
    return 0;
}
