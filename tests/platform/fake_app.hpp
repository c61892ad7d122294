#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fake_window.hpp"
#include "platform/app_handle.hpp"
#include "runtime/async_runtime.hpp"

namespace orbitdesk::testing {

// An application handle with one optional window and a real async runtime; "main thread" tasks
// run at once on the posting thread.
inline platform::AppHandle make_fake_app(std::shared_ptr<platform::Window> window = nullptr,
                                         std::vector<std::string> launch_args = {
                                             "/opt/orbitdesk/orbitdesk-edge"}) {
    auto parts = std::make_shared<platform::AppHandle::Parts>();
    parts->identity = {"orbitdesk-edge", "com.orbitdesk.edge", "0.11.125", "orbitdesk-edge"};
    parts->launch_args = std::move(launch_args);
    // One runtime for the whole test process, destroyed at exit on the main thread.
    static runtime::AsyncRuntime runtime(2);
    parts->runtime = &runtime;
    parts->find_window = [window](std::string_view label) -> std::shared_ptr<platform::Window> {
        return window && window->label() == label ? window : nullptr;
    };
    parts->post_to_main_thread = [](std::function<void()> task) { task(); };
    return platform::AppHandle(parts);
}

}  // namespace orbitdesk::testing
