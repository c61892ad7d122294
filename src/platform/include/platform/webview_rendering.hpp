#pragma once

#include <filesystem>

#include "platform/app_paths.hpp"

namespace orbitdesk::platform {

enum class WebviewRendering { accelerated, software };

// How the webview should render. Without a GPU, accelerated compositing runs on a software GL
// renderer and the web process needs about 80 MiB more than drawing without compositing, for no
// smoothness gained; so acceleration is kept only where a GPU render node exists.
// ORBITDESK_WEBVIEW_ACCELERATION=on or off forces either.
WebviewRendering choose_webview_rendering(const EnvLookup& env,
                                          const std::filesystem::path& render_nodes = "/dev/dri");

}  // namespace orbitdesk::platform
