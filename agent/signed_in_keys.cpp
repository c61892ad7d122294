#include "agent/signed_in_keys.hpp"

#include <algorithm>

namespace orbitdesk::agent {

bool equal_in_constant_time(std::string_view given, std::string_view expected) {
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char other = expected.empty() ? '\0' : expected[i % expected.size()];
        difference |= static_cast<unsigned char>(given[i] ^ other);
    }
    return difference == 0;
}

void SignedInKeys::remember(std::string_view key) {
    if (!key.empty() && !contains(key)) keys_.emplace_back(key);
}

bool SignedInKeys::contains(std::string_view key) const {
    bool found = false;
    for (const auto& known : keys_) found |= equal_in_constant_time(key, known);
    return found;
}

}  // namespace orbitdesk::agent
