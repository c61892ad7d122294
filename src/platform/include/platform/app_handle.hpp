#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_paths.hpp"
#include "platform/state_registry.hpp"
#include "platform/window.hpp"

namespace orbitdesk::runtime {
class AsyncRuntime;
}

namespace orbitdesk::platform {

struct AppIdentity {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string package_name;
};

// What commands and handlers get from the shell: the application's identity, directories, launch
// arguments, managed state, async runtime and windows. Cheap to copy; copies share everything.
class AppHandle {
public:
    struct Parts {
        AppIdentity identity;
        AppPaths paths;
        std::vector<std::string> launch_args;
        std::shared_ptr<StateRegistry> state = std::make_shared<StateRegistry>();
        // Owned by whoever runs the application and destroyed on the main thread after the event
        // loop has ended (joining the workers): never by a task, which could not join itself.
        runtime::AsyncRuntime* runtime = nullptr;
        // Looks a window up by label on the main thread; null when there is none.
        std::function<std::shared_ptr<Window>(std::string_view)> find_window;
        // Runs a task on the main thread (from any thread), after the current event.
        std::function<void(std::function<void()>)> post_to_main_thread;
    };

    explicit AppHandle(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

    const AppIdentity& identity() const { return parts_->identity; }
    const AppPaths& paths() const { return parts_->paths; }
    const std::vector<std::string>& launch_args() const { return parts_->launch_args; }
    StateRegistry& state_registry() const { return *parts_->state; }
    runtime::AsyncRuntime& runtime() const { return *parts_->runtime; }

    template <typename T>
    T& state() const {
        return parts_->state->get<T>();
    }

    std::shared_ptr<Window> window(std::string_view label) const {
        return parts_->find_window ? parts_->find_window(label) : nullptr;
    }

    void post_to_main_thread(std::function<void()> task) const {
        parts_->post_to_main_thread(std::move(task));
    }

private:
    std::shared_ptr<Parts> parts_;
};

}  // namespace orbitdesk::platform
