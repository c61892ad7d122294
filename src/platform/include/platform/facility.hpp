#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/bridge_script.hpp"

namespace orbitdesk::platform {

// What a facility may contribute to the page while it initialises.
struct PageContributions {
    std::optional<OsInfo> os_info;
};

// A facility of the shell (deep links, operating-system information, child processes), initialised
// once when the application is built, in registration order, before the event loop runs.
class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string name() const = 0;
    virtual Status initialise(const AppHandle& app, PageContributions& page) = 0;
};

}  // namespace orbitdesk::platform
