#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::agent {

inline constexpr const char* kLocalAccountName = "Local user";

struct SignInVerdict {
    bool accepted = false;
    std::string account_name;  // set when accepted
    std::string message;       // why the key was refused, when not accepted
};

// Judges API keys locally, since the hosted service is out of reach: either any non-empty key
// (account "Local user") or only the keys of a keys file, a JSON object from key to account name.
class ApiKeyRegistry {
public:
    static ApiKeyRegistry accept_any_key();
    static Result<ApiKeyRegistry> from_keys_file(const std::filesystem::path& path);

    [[nodiscard]] SignInVerdict judge(std::string_view api_key) const;
    // Whether a keys file is in force and lists this key; compared in constant time.
    [[nodiscard]] bool lists(std::string_view api_key) const;

private:
    std::optional<std::map<std::string, std::string, std::less<>>> accounts_;
};

// How a key may appear in a log line: at most its first eight characters and "...". A key of
// eight characters or fewer shows only its first half, so no log line ever holds a whole key.
std::string mask_api_key(std::string_view api_key);

}  // namespace orbitdesk::agent
