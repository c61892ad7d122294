#include "agent/upgrade_policy.hpp"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace orbitdesk::agent {

namespace {

// Browsers send scheme and host in lower case; a hand-typed --allow-origin may not be.
bool same_origin(std::string_view a, std::string_view b) {
    return boost::algorithm::to_lower_copy(std::string(a)) == boost::algorithm::to_lower_copy(std::string(b));
}

// Each header value is a comma-separated list of subprotocol names.
std::vector<std::string> subprotocol_names(const std::vector<std::string_view>& header_values) {
    std::vector<std::string> names;
    for (const auto value : header_values) {
        std::vector<std::string> parts;
        boost::algorithm::split(parts, value, [](char c) { return c == ','; });
        for (auto& part : parts) {
            boost::algorithm::trim(part);
            if (!part.empty()) names.push_back(std::move(part));
        }
    }
    return names;
}

}  // namespace

UpgradePolicy UpgradePolicy::with_launch_token(std::string token) {
    UpgradePolicy policy;
    policy.token_ = std::move(token);
    policy.origins_ = {std::string(kAppOrigin)};
    return policy;
}

UpgradePolicy UpgradePolicy::with_allowed_origins(std::vector<std::string> origins) {
    UpgradePolicy policy;
    policy.origins_ = std::move(origins);
    return policy;
}

UpgradeVerdict UpgradePolicy::judge(std::optional<std::string_view> origin,
                                    const std::vector<std::string_view>& offered_subprotocols) const {
    const bool origin_allowed =
        origin && std::any_of(origins_.begin(), origins_.end(),
                              [&](const std::string& allowed) { return same_origin(*origin, allowed); });
    if (!origin_allowed) return UpgradeVerdict{403, "origin not allowed", {}};

    const auto names = subprotocol_names(offered_subprotocols);
    if (token_) {
        const std::string expected = std::string(kTokenSubprotocolPrefix) + *token_;
        bool presented = false;
        // Every offer is compared, so the time taken does not tell which one came close.
        for (const auto& name : names) presented |= equal_in_constant_time(name, expected);
        if (!presented) return UpgradeVerdict{401, "no valid launch token", {}};
    }
    const bool speaks_ours = std::find(names.begin(), names.end(), kAgentSubprotocol) != names.end();
    return UpgradeVerdict{101, {}, speaks_ours ? std::string(kAgentSubprotocol) : std::string()};
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Walks the longer text whole; a length difference alone fails without an early exit.
    const std::size_t length = std::max(a.size(), b.size());
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

}  // namespace orbitdesk::agent
