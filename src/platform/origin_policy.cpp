#include "platform/origin_policy.hpp"

#include <string>

namespace orbitdesk::platform {

bool is_app_origin(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool bridge_accepts_message(std::string_view shown_uri) { return is_app_origin(shown_uri); }

namespace {

bool is_app_blob(std::string_view uri) {
    constexpr std::string_view blob = "blob:";
    return uri.starts_with(blob) && is_app_origin(uri.substr(blob.size()));
}

}  // namespace

bool navigation_allowed(std::string_view uri) {
    if (is_app_origin(uri)) return true;
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    return is_app_blob(uri);
}

bool download_allowed(std::string_view uri) { return is_app_origin(uri) || is_app_blob(uri); }

}  // namespace orbitdesk::platform
