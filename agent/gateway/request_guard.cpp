#include "agent/gateway/request_guard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/utf8.hpp"

namespace orbitdesk::gateway {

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

bool is_loopback_host(std::string_view host) {
    const std::string normalized = lower(host);
    std::string_view name = normalized;
    std::string_view rest;
    if (name.starts_with('[')) {
        const auto close = name.find(']');
        if (close == std::string_view::npos) return false;
        rest = name.substr(close + 1);
        name = name.substr(0, close + 1);
    } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
        rest = name.substr(colon);
        name = name.substr(0, colon);
    }
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    static constexpr std::array<std::string_view, 3> kLoopbackNames = {"localhost", "127.0.0.1", "[::1]"};
    return std::find(kLoopbackNames.begin(), kLoopbackNames.end(), name) != kLoopbackNames.end();
}

bool is_loopback_origin(std::optional<std::string_view> origin) {
    if (!origin) return true;
    const std::string normalized = lower(*origin);
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (normalized.starts_with(scheme)) return is_loopback_host(normalized.substr(scheme.size()));
    }
    return false;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    const std::string_view trimmed = trim_ascii(authorization);
    constexpr std::string_view kScheme = "bearer ";
    if (trimmed.size() <= kScheme.size() || lower(trimmed.substr(0, kScheme.size())) != kScheme) {
        return std::nullopt;
    }
    const std::string_view token = trim_ascii(trimmed.substr(kScheme.size()));
    if (token.empty()) return std::nullopt;
    return token;
}

}  // namespace orbitdesk::gateway
