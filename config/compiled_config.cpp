#include "config/compiled_config.hpp"

#include "window_icon.hpp"

namespace orbitdesk::config {

platform::AppIdentity app_identity() {
    return {.product_name = "orbitdesk-edge",
            .identifier = "com.orbitdesk.edge",
            .version = ORBITDESK_VERSION,
            .package_name = "orbitdesk-edge"};
}

platform::WindowConfig main_window_config() {
    return {.label = "main",
            .page = "index.html",
            .title = "OrbitDesk Zive",
            .width = 800,
            .height = 1000,
            .resizable = true,
            .decorated = true,
            .icon = {.width = 32, .height = 32, .rgba = window_icon_rgba()}};
}

nlohmann::json deep_link_settings() {
    return {{"schemes", {"orbitdeskedge"}},
            {"linux", {{"register", true}}},
            {"macOS", {{"register", true}}},
            {"windows", {{"register", true}}}};
}

platform::AppConfig make_app_config(platform::AssetSource assets) {
    return {.identity = app_identity(),
            .windows = {main_window_config()},
            .assets = std::move(assets),
            .permissions = platform::PagePermissions({main_window_grant()})};
}

}  // namespace orbitdesk::config
