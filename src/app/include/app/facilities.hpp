#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/shell_hooks.hpp"
#include "platform/bridge_script.hpp"
#include "platform/facility.hpp"

namespace orbitdesk::app {

// Registers the application's URL schemes with the desktop (the body comes from a hook).
std::unique_ptr<platform::Facility> make_deep_link_facility(
    nlohmann::json settings, decltype(ShellHooks::register_deep_links) register_schemes);

// Places platform, architecture and kernel version in the page (window.__ORBITDESK__.os).
std::unique_ptr<platform::Facility> make_os_info_facility();

// Prepares the process for supervising children: a child that dies with its pipes open must not
// take the shell down with SIGPIPE.
std::unique_ptr<platform::Facility> make_child_process_facility();

// The facts the operating-system facility places in the page.
platform::OsInfo current_os_info();

}  // namespace orbitdesk::app
