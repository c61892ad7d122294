#include "agent/api_key_registry.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

#include "agent/upgrade_policy.hpp"

namespace orbitdesk::agent {

ApiKeyRegistry ApiKeyRegistry::accept_any_key() { return ApiKeyRegistry{}; }

Result<ApiKeyRegistry> ApiKeyRegistry::from_keys_file(const std::filesystem::path& path) {
    using R = Result<ApiKeyRegistry>;
    std::ifstream in(path);
    if (!in) return R::failure("cannot open keys file " + path.string());
    const auto document = nlohmann::json::parse(in, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return R::failure("keys file " + path.string() +
                          " is not a JSON object from API key to account name");
    }
    ApiKeyRegistry registry;
    registry.accounts_.emplace();
    for (const auto& [key, name] : document.items()) {
        if (key.empty() || !name.is_string() || name.get<std::string>().empty()) {
            return R::failure("keys file " + path.string() +
                              " holds an entry that is not a non-empty key with a non-empty account name");
        }
        registry.accounts_->emplace(key, name.get<std::string>());
    }
    return R::success(std::move(registry));
}

SignInVerdict ApiKeyRegistry::judge(std::string_view api_key) const {
    if (api_key.empty()) return {false, {}, "API key is empty"};
    if (!accounts_) return {true, kLocalAccountName, {}};
    const auto found = accounts_->find(api_key);
    if (found == accounts_->end()) return {false, {}, "Invalid API key"};
    return {true, found->second, {}};
}

bool ApiKeyRegistry::lists(std::string_view api_key) const {
    if (!accounts_ || api_key.empty()) return false;
    // Every listed key is compared whole, so the time taken tells nothing about any of them.
    bool listed = false;
    for (const auto& [key, name] : *accounts_) listed |= equal_in_constant_time(api_key, key);
    return listed;
}

std::string mask_api_key(std::string_view api_key) {
    constexpr std::size_t kShownPrefix = 8;
    const std::size_t shown = api_key.size() > kShownPrefix ? kShownPrefix : api_key.size() / 2;
    return std::string(api_key.substr(0, shown)) + "...";
}

}  // namespace orbitdesk::agent
