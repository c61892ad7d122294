#include "platform/webview_rendering.hpp"

#include <system_error>

namespace orbitdesk::platform {
namespace {

bool has_render_node(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

}  // namespace

WebviewRendering choose_webview_rendering(const EnvLookup& env, const std::filesystem::path& render_nodes) {
    const auto forced = env("ORBITDESK_WEBVIEW_ACCELERATION");
    if (forced == "on") return WebviewRendering::accelerated;
    if (forced == "off") return WebviewRendering::software;
    return has_render_node(render_nodes) ? WebviewRendering::accelerated : WebviewRendering::software;
}

}  // namespace orbitdesk::platform
