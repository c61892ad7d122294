#include "launch_args/api_key_link.hpp"

#include "common/utf8.hpp"

namespace orbitdesk {
namespace {

constexpr std::size_t kShownKeyCharacters = 8;
constexpr std::string_view kRedactionMark = "...";

}  // namespace

std::optional<std::string_view> api_key_in_link(std::string_view argument) {
    if (!argument.starts_with(kApiKeyLinkPrefix)) {
        return std::nullopt;
    }
    return argument.substr(kApiKeyLinkPrefix.size());
}

std::string redact_api_key(std::string_view key) {
    std::size_t shown_bytes = 0;
    std::size_t characters = 0;
    while (shown_bytes < key.size() && characters < kShownKeyCharacters) {
        shown_bytes += utf8_step(key, shown_bytes).length;
        ++characters;
    }
    if (shown_bytes == key.size()) {
        return std::string(kRedactionMark);
    }
    return std::string(key.substr(0, shown_bytes)) + std::string(kRedactionMark);
}

std::string redact_argument(std::string_view argument) {
    const auto key = api_key_in_link(argument);
    if (!key) {
        return std::string(argument);
    }
    return std::string(kApiKeyLinkPrefix) + redact_api_key(*key);
}

}  // namespace orbitdesk
