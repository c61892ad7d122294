// /mcp with several real servers: their prompts, resources and completions under one endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../agent_servers/fixture_paths.hpp"
#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;

const fs::path kConformanceServer =
    fs::path(ORBITDESK_SOURCE_DIR) / "tests/mcp_conformance/conformance_server.mjs";

std::vector<std::string> values_of(const TestJson& list, const char* field) {
    std::vector<std::string> values;
    for (const auto& entry : list) values.push_back(entry[field]);
    return values;
}

bool holds(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class AggregateEndpointTest : public GatewayEndpointTest {
protected:
    // The SDK fixture as "conf", and two fixture servers that both list fixture://res/0 and the
    // template fixture://res/{n}: "fx" (first in id order) and "fy".
    void install_servers() {
        ASSERT_TRUE(fs::exists(servers::test::kEverythingServer)) << "run script/bootstrap first";
        const auto fixture = [](const std::string& name, const std::string& count) {
            return servers::test::fixture_launch({"--prompts", count, "--resources", count, "--server-info",
                                                  TestJson{{"name", name}, {"version", "1"}}.dump()});
        };
        configure({{"installedMCPs",
                    {{"conf", {{"serverId", "conf"}, {"status", "INSTALLING"}}},
                     {"fx", {{"serverId", "fx"}, {"status", "INSTALLING"}}},
                     {"fy", {{"serverId", "fy"}, {"status", "INSTALLING"}}}}},
                   {"mcp_json",
                    {{"mcpServers",
                      {{"conf", {{"command", "node"}, {"args", {kConformanceServer.string()}}}},
                       {"fx", fixture("fx", "2")},
                       {"fy", fixture("fy", "1")}}}}}});
        wait_until_listed();
    }

    // Until every server runs and its prompts are listed: they are listed after its tools.
    void wait_until_listed() {
        McpTestClient client(agent_.port(), token());
        client.initialize();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto prompts = values_of(client.request("prompts/list")["result"]["prompts"], "name");
            if (holds(prompts, "conf_test_simple_prompt") && holds(prompts, "fx_prompt_1") &&
                holds(prompts, "fy_prompt_0")) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        FAIL() << "the servers' prompts were not listed";
    }
};

TEST_F(AggregateEndpointTest, InitializeOffersWhatTheRunningServersOffer) {
    McpTestClient before(agent_.port(), token());
    const auto alone = before.initialize()["result"]["capabilities"];
    EXPECT_EQ(alone, (TestJson{{"logging", TestJson::object()}, {"tools", {{"listChanged", true}}}}))
        << "only the built-in server runs";

    install_servers();
    McpTestClient client(agent_.port(), token());
    const auto capabilities = client.initialize()["result"]["capabilities"];
    EXPECT_EQ(capabilities["prompts"], (TestJson{{"listChanged", true}}));
    EXPECT_EQ(capabilities["resources"], (TestJson{{"subscribe", true}, {"listChanged", true}}))
        << "conf allows subscriptions";
    EXPECT_EQ(capabilities["completions"], TestJson::object());
}

TEST_F(AggregateEndpointTest, PromptsAreListedUnderRoutedNamesAndFetchedFromTheirServer) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const auto prompts = values_of(client.request("prompts/list")["result"]["prompts"], "name");
    for (const char* name : {"conf_test_simple_prompt", "conf_test_prompt_with_arguments", "fx_prompt_0",
                             "fx_prompt_1", "fy_prompt_0"}) {
        EXPECT_TRUE(holds(prompts, name)) << name;
    }
    EXPECT_FALSE(holds(prompts, "prompt_0")) << "only routed names";

    struct Case {
        std::string name;
        TestJson arguments;
        std::string text;
    };
    for (const auto& [name, arguments, text] :
         {Case{"fy_prompt_0", {{"topic", "tides"}}, "prompt_0 of fy about tides"},
          Case{"fx_prompt_1", {{"topic", "moss"}}, "prompt_1 of fx about moss"},
          Case{"conf_test_prompt_with_arguments",
               {{"arg1", "a"}, {"arg2", "b"}},
               "Prompt with arguments: arg1='a', arg2='b'"}}) {
        const auto got = client.request("prompts/get", {{"name", name}, {"arguments", arguments}});
        EXPECT_EQ(got["result"]["messages"][0]["content"]["text"], text) << got.dump();
    }
    for (const char* unknown : {"prompt_0", "fz_prompt_0"}) {
        EXPECT_EQ(client.request("prompts/get", {{"name", unknown}})["error"]["code"], -32602) << unknown;
    }
}

TEST_F(AggregateEndpointTest, ResourcesAreRoutedByUriAndAUriTwoServersListIsTheFirstServers) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const auto uris = values_of(client.request("resources/list")["result"]["resources"], "uri");
    for (const char* uri : {"test://static-text", "fixture://res/0", "fixture://res/1"}) {
        EXPECT_TRUE(holds(uris, uri)) << uri;
    }
    EXPECT_EQ(std::count(uris.begin(), uris.end(), "fixture://res/0"), 1) << "listed once";
    const auto templates =
        values_of(client.request("resources/templates/list")["result"]["resourceTemplates"], "uriTemplate");
    EXPECT_EQ(std::count(templates.begin(), templates.end(), "fixture://res/{n}"), 1);
    EXPECT_TRUE(holds(templates, "test://template/{id}/data"));

    struct Case {
        std::string uri;
        std::string text;  // empty: checked apart
    };
    for (const auto& [uri, text] :
         {Case{"fixture://res/0", "fixture://res/0 from fx"},
          Case{"fixture://res/1", "fixture://res/1 from fx"},
          Case{"fixture://res/77", "fixture://res/77 from fx"},  // by the template
          Case{"test://static-text", "This is the content of the static text resource."}}) {
        const auto read = client.request("resources/read", {{"uri", uri}});
        EXPECT_EQ(read["result"]["contents"][0]["text"], text) << read.dump();
    }
    const auto templated = client.request("resources/read", {{"uri", "test://template/42/data"}});
    EXPECT_NE(templated["result"]["contents"][0]["text"].get<std::string>().find("Data for ID: 42"),
              std::string::npos)
        << templated.dump();
    EXPECT_EQ(client.request("resources/read", {{"uri", "nobody://here"}})["error"]["code"], -32602);
    // Routed by its template, refused by its server, whose error comes back as it gave it.
    EXPECT_EQ(client.request("resources/read", {{"uri", "test://template/x/y/data"}})["error"]["code"],
              -32002);
}

TEST_F(AggregateEndpointTest, CompletionsAreRoutedByThePromptOrTemplateTheyName) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    for (const TestJson& ref : {TestJson{{"type", "ref/prompt"}, {"name", "conf_test_prompt_with_arguments"}},
                                TestJson{{"type", "ref/resource"}, {"uri", "test://template/{id}/data"}}}) {
        const auto completed = client.request(
            "completion/complete", {{"ref", ref}, {"argument", {{"name", "arg1"}, {"value", "par"}}}});
        EXPECT_EQ(completed["result"]["completion"]["values"], (TestJson{"paris", "park", "party"}))
            << completed.dump();
    }
    const auto unknown = client.request(
        "completion/complete", {{"ref", {{"type", "ref/prompt"}, {"name", "test_prompt_with_arguments"}}},
                                {"argument", {{"name", "arg1"}, {"value", "p"}}}});
    EXPECT_EQ(unknown["error"]["code"], -32602) << unknown.dump();
}

}  // namespace
}  // namespace orbitdesk::agent
