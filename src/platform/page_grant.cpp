#include "platform/page_grant.hpp"

#include <algorithm>

namespace orbitdesk::platform {

bool PagePermissions::allows(std::string_view operation, std::string_view window_label) const {
    return std::any_of(grants_.begin(), grants_.end(), [&](const PageGrant& grant) {
        bool window_matches =
            std::find(grant.windows.begin(), grant.windows.end(), window_label) != grant.windows.end();
        return window_matches && grant.operations.contains(operation);
    });
}

}  // namespace orbitdesk::platform
