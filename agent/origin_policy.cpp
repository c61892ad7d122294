#include "agent/origin_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace orbitdesk::agent {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool is_port(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool is_allowed_origin(std::optional<std::string_view> origin) {
    if (!origin) return true;
    const std::string normalized = lower(*origin);
    if (normalized == kAppOrigin) return true;

    static constexpr std::array<std::string_view, 4> kLoopbackPrefixes = {
        "http://localhost", "http://127.0.0.1", "https://localhost", "https://127.0.0.1"};
    for (const auto prefix : kLoopbackPrefixes) {
        if (!normalized.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(normalized).substr(prefix.size());
        // Either nothing follows the host or exactly ":port"; "http://localhost.evil.com" is foreign.
        if (rest.empty() || (rest.front() == ':' && is_port(rest.substr(1)))) return true;
    }
    return false;
}

}  // namespace orbitdesk::agent
