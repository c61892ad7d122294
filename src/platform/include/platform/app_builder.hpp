#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/app_config.hpp"
#include "platform/app_handle.hpp"
#include "platform/builtin_operations.hpp"
#include "platform/command_request.hpp"
#include "platform/facility.hpp"

namespace orbitdesk::platform {

// Runs once on the main thread after the configured windows exist, before any page request.
using SetupStep = std::function<Status(const AppHandle&)>;

struct ShellOptions {
    // Lets WebKitWebDriver drive the window (only with the explicit --automation argument).
    bool automation = false;
};

// Collects the pieces of the application before it is built; the backend consumes it.
class AppBuilder {
public:
    AppBuilder();

    AppBuilder& facility(std::unique_ptr<Facility> facility);

    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> state) {
        state_->manage<T>(std::move(state));
        return *this;
    }

    AppBuilder& setup(SetupStep step);
    AppBuilder& command_handler(CommandHandler handler);
    // Adds a built-in operation of the application's own beside the shell's standard ones (or
    // replaces one of the same name). Like them, it answers only where the page grant allows it.
    AppBuilder& builtin_operation(std::string name, BuiltinOperation operation);
    // Calls `on_readable` on the main thread whenever the descriptor has input, while the event
    // loop runs. The descriptor stays the caller's and must outlive the loop.
    AppBuilder& watch_descriptor(int fd, std::function<void(const AppHandle&)> on_readable);

    struct Parts {
        std::vector<std::unique_ptr<Facility>> facilities;
        std::shared_ptr<StateRegistry> state;
        SetupStep setup;
        CommandHandler commands;
        BuiltinOperations builtins = standard_builtin_operations();
        struct DescriptorWatch {
            int fd;
            std::function<void(const AppHandle&)> on_readable;
        };
        std::vector<DescriptorWatch> watches;
    };
    Parts take() { return std::move(parts_); }

private:
    Parts parts_;
    std::shared_ptr<StateRegistry> state_;
};

// Initialises the facilities in their registration order; stops at the first failure.
Status initialise_facilities(std::vector<std::unique_ptr<Facility>>& facilities, const AppHandle& app,
                             PageContributions& page);

}  // namespace orbitdesk::platform
