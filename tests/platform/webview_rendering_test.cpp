#include "platform/webview_rendering.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "../support/temp_dir.hpp"

namespace orbitdesk::platform {
namespace {

struct RenderingCase {
    const char* name;
    std::optional<std::string> forced;  // ORBITDESK_WEBVIEW_ACCELERATION
    const char* device;                 // a file made in the render-node folder, or nullptr
    WebviewRendering expected;
};

class WebviewRenderingChoice : public ::testing::TestWithParam<RenderingCase> {};

TEST_P(WebviewRenderingChoice, SoftwareRenderingUnlessAGpuIsPresentOrForced) {
    const RenderingCase& c = GetParam();
    const test::TempDir temp;
    if (c.device) std::ofstream(temp.path() / c.device) << "";
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
        return name == "ORBITDESK_WEBVIEW_ACCELERATION" ? c.forced : std::nullopt;
    };
    EXPECT_EQ(choose_webview_rendering(env, temp.path()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebviewRenderingChoice,
    ::testing::Values(
        RenderingCase{"NoGpu", std::nullopt, nullptr, WebviewRendering::software},
        RenderingCase{"CardWithoutRenderNode", std::nullopt, "card0", WebviewRendering::software},
        RenderingCase{"RenderNode", std::nullopt, "renderD128", WebviewRendering::accelerated},
        RenderingCase{"ForcedOnWithoutGpu", "on", nullptr, WebviewRendering::accelerated},
        RenderingCase{"ForcedOffWithGpu", "off", "renderD128", WebviewRendering::software},
        RenderingCase{"UnknownValueIgnored", "yes", "renderD128", WebviewRendering::accelerated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebviewRenderingChoice, MissingDeviceFolderMeansSoftware) {
    const EnvLookup env = [](std::string_view) { return std::optional<std::string>(); };
    EXPECT_EQ(choose_webview_rendering(env, "/nonexistent/dri"), WebviewRendering::software);
}

}  // namespace
}  // namespace orbitdesk::platform
