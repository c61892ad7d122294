#include "agent/connection_caps.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace orbitdesk::agent {

namespace {

constexpr std::uint64_t kMinConnections = 32;
constexpr std::uint64_t kMaxConnections = 1024;

}  // namespace

ConnectionCaps connection_caps_for(std::uint64_t open_files_limit) {
    const std::uint64_t spare =
        open_files_limit > kReservedDescriptors ? open_files_limit - kReservedDescriptors : 0;
    const auto total = static_cast<std::size_t>(std::clamp(spare / 2, kMinConnections, kMaxConnections));
    return ConnectionCaps{total - total / 2, total / 2};
}

ConnectionCaps connection_caps_now() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return connection_caps_for(kMaxConnections * 2 + kReservedDescriptors);
    }
    return connection_caps_for(limit.rlim_cur);
}

void raise_open_files_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace orbitdesk::agent
