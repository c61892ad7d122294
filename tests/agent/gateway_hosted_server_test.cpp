// A hosted server (Streamable HTTP, with a secret header) through the agent's MCP endpoint.
#include <gtest/gtest.h>

#include "../agent_servers/hosted_fixture.hpp"
#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

using servers::test::HostedFixture;

TEST_F(GatewayEndpointTest, AClientCallsAHostedServersToolThroughTheEndpoint) {
    const std::string secret = "Bearer hosted-secret-token-4242";
    HostedFixture hosted({"streamable", "--require-header", "authorization=" + secret});
    configure({{"installedMCPs", {{"hosted", {{"serverId", "hosted"}, {"status", "INSTALLING"}}}}},
               {"mcp_json",
                {{"mcpServers",
                  {{"hosted",
                    {{"url", hosted.url("http", "/mcp")},
                     {"type", "http"},
                     {"headers", {{"Authorization", secret}}}}}}}}}});
    wait_running("hosted");

    McpTestClient client(agent_.port(), token());
    client.initialize();
    EXPECT_EQ(text_of(client.call_tool("hosted_echo", {{"text", "through the endpoint"}})),
              "echo: through the endpoint");
    EXPECT_EQ(app().wait_for_event("mcp_tool_call")["server_id"], "hosted");

    agent_.stop();
    EXPECT_NE(agent_.log_text().find("Connecting to " + hosted.url("http", "/mcp")), std::string::npos);
    EXPECT_EQ(agent_.log_text().find("hosted-secret-token-4242"), std::string::npos);
    EXPECT_EQ(file_text(dir_.path() / "data" / "edge_config.json").find("hosted-secret-token-4242"),
              std::string::npos);
}

}  // namespace
}  // namespace orbitdesk::agent
