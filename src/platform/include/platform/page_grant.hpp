#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::platform {

// The built-in operations that pages in the listed windows may call. Everything not granted is
// refused; the application's own commands are not subject to grants.
struct PageGrant {
    std::vector<std::string> windows;
    std::set<std::string, std::less<>> operations;
};

class PagePermissions {
public:
    explicit PagePermissions(std::vector<PageGrant> grants = {}) : grants_(std::move(grants)) {}

    bool allows(std::string_view operation, std::string_view window_label) const;

private:
    std::vector<PageGrant> grants_;
};

}  // namespace orbitdesk::platform
