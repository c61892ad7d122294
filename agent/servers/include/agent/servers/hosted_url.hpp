#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::agent::servers {

// Where a hosted MCP server is reached: an absolute http or https URL.
struct HostedUrl {
    bool tls = false;
    std::string host;    // without brackets around an IPv6 address
    std::string port;    // always given: 80 or 443 when the URL names none
    std::string target;  // path and query, as sent in the request line
    std::string href;    // the whole URL, to resolve references against
    // What logs and errors show: scheme, host, port and path; never user info, query or fragment,
    // which may carry keys.
    std::string shown;

    [[nodiscard]] std::string host_field() const;  // the Host header's value
};

Result<HostedUrl> parse_hosted_url(std::string_view text);

// A reference (an old server's message endpoint) resolved against `base`; only one of the same
// scheme, host and port is taken, so that no message, nor the headers going with it, leaves for
// somewhere else.
Result<HostedUrl> resolve_same_origin(const HostedUrl& base, std::string_view reference);

}  // namespace orbitdesk::agent::servers
