#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::agent {

inline constexpr std::string_view kAppOrigin = "orbitdesk://localhost";
// The subprotocol a client names to speak to the agent, and the prefix of the one carrying the token.
inline constexpr std::string_view kAgentSubprotocol = "orbitdesk";
inline constexpr std::string_view kTokenSubprotocolPrefix = "orbitdesk-token.";

struct UpgradeVerdict {
    int status = 101;  // 101 to accept; else the HTTP status of the refusal (401 or 403)
    std::string reason;
    // The subprotocol to name in the answer; empty when the client offered none we speak.
    std::string subprotocol;

    [[nodiscard]] bool accepted() const { return status == 101; }
};

// Who may open the agent's WebSocket. Started by the shell with a launch token, the agent accepts
// only the app's own page presenting that token; started by hand without one, only the origins the
// user named. Anything else could be a web page in the user's browser or another local user, and
// the agent runs programs for whoever drives it.
class UpgradePolicy {
public:
    static UpgradePolicy with_launch_token(std::string token);
    static UpgradePolicy with_allowed_origins(std::vector<std::string> origins);

    [[nodiscard]] bool has_launch_token() const { return token_.has_value(); }
    [[nodiscard]] const std::vector<std::string>& allowed_origins() const { return origins_; }

    // `origin` is the Origin header (absent when not sent), `offered_subprotocols` the values of
    // every Sec-WebSocket-Protocol header.
    [[nodiscard]] UpgradeVerdict judge(std::optional<std::string_view> origin,
                                       const std::vector<std::string_view>& offered_subprotocols) const;

private:
    std::optional<std::string> token_;
    std::vector<std::string> origins_;
};

// Equality that takes the same time wherever the texts differ, so a client cannot find the token
// character by character from response times.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace orbitdesk::agent
