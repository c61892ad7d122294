#include "agent/signed_in_keys.hpp"

#include <algorithm>

#include "agent/upgrade_policy.hpp"

namespace orbitdesk::agent {

void SignedInKeys::remember(std::string_view key) {
    if (!key.empty() && !contains(key)) keys_.emplace_back(key);
}

bool SignedInKeys::contains(std::string_view key) const {
    bool found = false;
    for (const auto& known : keys_) found |= equal_in_constant_time(key, known);
    return found;
}

}  // namespace orbitdesk::agent
