#include "platform/context_menu_policy.hpp"

namespace orbitdesk::platform {

std::vector<std::size_t> offered_menu_entries(std::span<const MenuAction> offered, bool in_text_field) {
    std::vector<std::size_t> kept;
    if (!in_text_field) return kept;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (offered[i] != MenuAction::other) kept.push_back(i);
    }
    return kept;
}

}  // namespace orbitdesk::platform
