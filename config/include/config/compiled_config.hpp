#pragma once

#include <nlohmann/json.hpp>

#include "platform/app_config.hpp"
#include "platform/page_grant.hpp"

namespace orbitdesk::config {

// The application's compiled-in configuration: identity, the window "main" on the packaged
// interface, and what its page may call. `assets` answers the page's requests.
platform::AppConfig make_app_config(platform::AssetSource assets);

platform::AppIdentity app_identity();
platform::WindowConfig main_window_config();

// The grant of the window "main": the built-in operations its page may call.
platform::PageGrant main_window_grant();

// Settings of the deep-link facility: {"schemes":["orbitdeskedge"],"linux":{"register":true},...}.
nlohmann::json deep_link_settings();

}  // namespace orbitdesk::config
