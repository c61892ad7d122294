#pragma once

#include <optional>
#include <string_view>

namespace orbitdesk::gateway {

// A Host header naming this machine's loopback: localhost, 127.0.0.1 or [::1], with or without a
// port. Anything else means a page reached us through a rebound DNS name.
bool is_loopback_host(std::string_view host);

// No Origin (a local program) or an http(s) origin on a loopback host. "null" and every other
// origin are a web page the user happens to have open.
bool is_loopback_origin(std::optional<std::string_view> origin);

// The credential of an "Authorization: Bearer <token>" header, or nothing for any other form.
std::optional<std::string_view> bearer_token(std::string_view authorization);

}  // namespace orbitdesk::gateway
