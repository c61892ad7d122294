#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::agent {

// The API keys that signed in through an app link during this run: the keys that may also use the
// MCP endpoint. Kept in memory only.
class SignedInKeys {
public:
    void remember(std::string_view key);
    // Compares in time independent of where a key differs, so a caller cannot guess it bytewise.
    [[nodiscard]] bool contains(std::string_view key) const;

private:
    std::vector<std::string> keys_;
};

}  // namespace orbitdesk::agent
