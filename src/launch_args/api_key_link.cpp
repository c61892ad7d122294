#include "launch_args/api_key_link.hpp"

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/utf8.hpp"

namespace orbitdesk::launch_args {
namespace {

constexpr std::size_t kShownKeyCharacters = 8;
constexpr std::string_view kRedactionMark = "...";
constexpr std::string_view kScheme = "orbitdeskedge";
constexpr std::string_view kKeyRoute = "/apikey/";

bool has_link_scheme(std::string_view argument) {
    return argument.size() > kScheme.size() && argument[kScheme.size()] == ':' &&
           boost::algorithm::iequals(argument.substr(0, kScheme.size()), kScheme);
}

}  // namespace

std::optional<std::string_view> api_key_in_link(std::string_view argument) {
    const std::string_view after_scheme = kApiKeyLinkPrefix.substr(kScheme.size());
    if (!has_link_scheme(argument) ||
        argument.substr(kScheme.size()).substr(0, after_scheme.size()) != after_scheme) {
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
    if (const auto key = api_key_in_link(argument)) {
        return std::string(argument.substr(0, kApiKeyLinkPrefix.size())) + redact_api_key(*key);
    }
    if (!has_link_scheme(argument)) return std::string(argument);
    const auto route = boost::algorithm::ifind_first(argument, kKeyRoute);
    if (route.empty()) return std::string(argument);
    std::size_t key_start = static_cast<std::size_t>(route.end() - argument.begin());
    while (key_start < argument.size() && argument[key_start] == '/') ++key_start;
    return std::string(argument.substr(0, key_start)) + redact_api_key(argument.substr(key_start));
}

}  // namespace orbitdesk::launch_args
