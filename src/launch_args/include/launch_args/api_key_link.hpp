#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbitdesk::launch_args {

// Launch links that carry an API key: this prefix, then the key. The scheme is compared without
// regard to case, as URL schemes are (the interface signs in with such links too); the rest byte
// for byte.
inline constexpr std::string_view kApiKeyLinkPrefix = "orbitdeskedge://auth/apikey/";

// The key carried by an API-key link (every byte after the prefix, unchanged, possibly empty), or
// nothing when the argument is not such a link.
std::optional<std::string_view> api_key_in_link(std::string_view argument);

// The only form in which a key may reach the log: its first eight characters followed by "...",
// or "..." alone for a key of eight characters or fewer. Characters, not bytes, are counted, so
// the cut never falls inside a multi-byte character.
std::string redact_api_key(std::string_view key);

// The argument as it may be logged: an API-key link shows its prefix and the redacted key. Any
// other link of the scheme with an "apikey" route (other hosts, empty segments, other case) shows
// the route and the redacted rest, since the interface may still find a key there.
std::string redact_argument(std::string_view argument);

}  // namespace orbitdesk::launch_args
