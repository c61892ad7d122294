// /mcp with several real servers: their prompts, resources and completions under one endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../agent_servers/fixture_paths.hpp"
#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;

// Launched with node as the server "conf".
const fs::path kConformanceServer =
    fs::path(ORBITDESK_SOURCE_DIR) / "tests/mcp_conformance/conformance_server.mjs";

// Each entry must carry `field` as a string, because it is converted on push_back.
std::vector<std::string> values_of(const TestJson& list, const char* field) {
    std::vector<std::string> values;
    for (const auto& entry : list) values.push_back(entry[field]);
    return values;
}

bool holds(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// A request whose SSE answer is read as it arrives, so that a server's request in it can be
// answered before the response comes.
class StreamedRequest {
public:
    // Writes a raw HTTP/1.1 POST with the client's path and headers, sizing Content-Length from
    // the body's bytes. The connection stays open, so the SSE answer can be read piece by piece.
    StreamedRequest(std::uint16_t port, const McpTestClient& client, const TestJson& message)
        : connection_(port) {
        const std::string body = message.dump();
        std::string head =
            "POST " + client.path() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (const auto& [name, value] : client.headers()) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        connection_.send(head + body);
    }

    // Whether the stream has carried `text` within a generous wait.
    bool carried(std::string_view text) { return connection_.received(text, std::chrono::seconds(30)); }
    // Every message of the stream, once the response has ended it.
    std::vector<TestJson> messages() {
        // With no reply within 30 seconds, the result is an empty list.
        const auto reply = connection_.read_reply(std::chrono::seconds(30));
        return reply ? reply->messages() : std::vector<TestJson>{};
    }

private:
    RawConnection connection_;
};

// The client's answer to a request the agent made on a server's behalf, matched by the agent's
// string id.
TestJson response_to(const std::string& id, const TestJson& result) {
    return TestJson{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

// The methods of the notifications the stream carries until `last` comes, or the wait ends.
std::vector<std::string> methods_until(SseTestStream& stream, const std::string& last,
                                       std::chrono::milliseconds wait) {
    std::vector<std::string> methods;
    // Each wait uses only the time left before the deadline, so the total never exceeds `wait`.
    // Called with an empty `last`, it gathers every notification for the full wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto message = stream.next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        // A wait that ended with no message just goes back to the deadline check.
        if (!message) continue;
        methods.push_back((*message)["method"]);
        if (methods.back() == last) break;
    }
    return methods;
}

// Each update of `uri` the stream carries within a short while.
int updates_of(SseTestStream& stream, const std::string& uri, std::chrono::milliseconds wait) {
    // Always runs for the full wait, ignoring other messages, so a duplicate update is counted
    // too.
    int updates = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto message = stream.next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (message && (*message)["method"] == "notifications/resources/updated" &&
            (*message)["params"]["uri"] == uri) {
            ++updates;
        }
    }
    return updates;
}

// Pages small enough that every list of the servers below takes more than one.
constexpr std::size_t kPageSize = 4;

// Every entry of a list of /mcp, page after page, each page checked to hold at most kPageSize.
TestJson whole_list(McpTestClient& client, const std::string& method, const std::string& field) {
    TestJson entries = TestJson::array();
    TestJson cursor;
    // The 50-page cap ends the loop even if a cursor never runs out.
    for (int pages = 0; pages < 50; ++pages) {
        auto page =
            client.request(method, cursor.is_null() ? TestJson::object() : TestJson{{"cursor", cursor}});
        EXPECT_LE(page["result"][field].size(), kPageSize) << method;
        for (const auto& entry : page["result"][field]) entries.push_back(entry);
        // A page without nextCursor yields null, which ends the walk.
        cursor = page["result"].value("nextCursor", TestJson());
        if (cursor.is_null()) break;
    }
    return entries;
}

class AggregateEndpointTest : public GatewayEndpointTest {
protected:
    // The fixture pages every list at kPageSize entries.
    AggregateEndpointTest() : GatewayEndpointTest(kPageSize) {}

    // The SDK fixture as "conf", and two fixture servers that both list fixture://res/0 and the
    // template fixture://res/{n}: "fx" (first in id order) and "fy".
    void install_servers() {
        // An ASSERT here only returns from this method; the test goes on and then fails on what is
        // missing.
        ASSERT_TRUE(fs::exists(servers::test::kEverythingServer)) << "run script/bootstrap first";
        configure(servers_record());
        wait_until_listed();
    }

    // The three servers above; `fx` switched off or not, and "ft", a server of tools alone, or not.
    static TestJson servers_record(bool fx_enabled = true, bool with_tools_server = false) {
        const auto fixture = [](const std::string& name, const std::string& count) {
            return servers::test::fixture_launch({"--prompts", count, "--resources", count, "--server-info",
                                                  TestJson{{"name", name}, {"version", "1"}}.dump()});
        };
        // Only fx carries an enabled flag, so a test can switch it off by rewriting the record.
        TestJson record{{"installedMCPs",
                         {{"conf", {{"serverId", "conf"}, {"status", "INSTALLING"}}},
                          {"fx", {{"serverId", "fx"}, {"status", "INSTALLING"}, {"enabled", fx_enabled}}},
                          {"fy", {{"serverId", "fy"}, {"status", "INSTALLING"}}}}},
                        {"mcp_json",
                         {{"mcpServers",
                           {{"conf", {{"command", "node"}, {"args", {kConformanceServer.string()}}}},
                            {"fx", fixture("fx", "2")},
                            {"fy", fixture("fy", "1")}}}}}};
        if (with_tools_server) {
            record["installedMCPs"]["ft"] = {{"serverId", "ft"}, {"status", "INSTALLING"}};
            // ft is launched with one tool and nothing else.
            record["mcp_json"]["mcpServers"]["ft"] = servers::test::fixture_launch({"--tools", "1"});
        }
        return record;
    }

    // Until every server runs and its prompts, resources and templates are listed: they are
    // listed after its tools.
    void wait_until_listed() {
        McpTestClient client(agent_.port(), token());
        client.initialize();
        // Polls every 200 ms for up to 60 seconds, since the servers start and are listed
        // asynchronously.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto prompts = values_of(whole_list(client, "prompts/list", "prompts"), "name");
            const auto uris = values_of(whole_list(client, "resources/list", "resources"), "uri");
            const auto templates =
                values_of(whole_list(client, "resources/templates/list", "resourceTemplates"), "uriTemplate");
            if (holds(prompts, "conf_test_simple_prompt") && holds(prompts, "fx_prompt_1") &&
                holds(prompts, "fy_prompt_0") && holds(uris, "test://static-text") &&
                holds(uris, "fixture://res/1") && holds(templates, "test://template/{id}/data") &&
                holds(templates, "fixture://res/{n}")) {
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
    // With no server installed, only logging and tools are offered.
    EXPECT_EQ(alone, (TestJson{{"logging", TestJson::object()}, {"tools", {{"listChanged", true}}}}))
        << "only the built-in server runs";

    install_servers();
    McpTestClient client(agent_.port(), token());
    const auto capabilities = client.initialize()["result"]["capabilities"];
    EXPECT_EQ(capabilities["prompts"], (TestJson{{"listChanged", true}}));
    // resources offers subscribe because at least one running server does.
    EXPECT_EQ(capabilities["resources"], (TestJson{{"subscribe", true}, {"listChanged", true}}))
        << "conf allows subscriptions";
    EXPECT_EQ(capabilities["completions"], TestJson::object());
}

TEST_F(AggregateEndpointTest, PromptsAreListedUnderRoutedNamesAndFetchedFromTheirServer) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const auto prompts = values_of(whole_list(client, "prompts/list", "prompts"), "name");
    for (const char* name : {"conf_test_simple_prompt", "conf_test_prompt_with_arguments", "fx_prompt_0",
                             "fx_prompt_1", "fy_prompt_0"}) {
        EXPECT_TRUE(holds(prompts, name)) << name;
    }
    // A prompt is listed only under its server-prefixed name, never under its bare name.
    EXPECT_FALSE(holds(prompts, "prompt_0")) << "only routed names";

    struct Case {
        std::string name;
        TestJson arguments;
        std::string text;
    };
    // Each expected text names the server that answered, proving the prefix routed the call there.
    for (const auto& [name, arguments, text] :
         {Case{"fy_prompt_0", {{"topic", "tides"}}, "prompt_0 of fy about tides"},
          Case{"fx_prompt_1", {{"topic", "moss"}}, "prompt_1 of fx about moss"},
          Case{"conf_test_prompt_with_arguments",
               {{"arg1", "a"}, {"arg2", "b"}},
               "Prompt with arguments: arg1='a', arg2='b'"}}) {
        const auto got = client.request("prompts/get", {{"name", name}, {"arguments", arguments}});
        EXPECT_EQ(got["result"]["messages"][0]["content"]["text"], text) << got.dump();
    }
    // Both a bare name and an unknown prefix are refused with -32602.
    for (const char* unknown : {"prompt_0", "fz_prompt_0"}) {
        EXPECT_EQ(client.request("prompts/get", {{"name", unknown}})["error"]["code"], -32602) << unknown;
    }
}

TEST_F(AggregateEndpointTest, ResourcesAreRoutedByUriAndAUriTwoServersListIsTheFirstServers) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const auto uris = values_of(whole_list(client, "resources/list", "resources"), "uri");
    for (const char* uri : {"test://static-text", "fixture://res/0", "fixture://res/1"}) {
        EXPECT_TRUE(holds(uris, uri)) << uri;
    }
    EXPECT_EQ(std::count(uris.begin(), uris.end(), "fixture://res/0"), 1) << "listed once";
    const auto templates =
        values_of(whole_list(client, "resources/templates/list", "resourceTemplates"), "uriTemplate");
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
    // A URI matching no listing or template is refused by the gateway itself with -32602.
    EXPECT_EQ(client.request("resources/read", {{"uri", "nobody://here"}})["error"]["code"], -32602);
    // Routed by its template, refused by its server, whose error comes back as it gave it.
    EXPECT_EQ(client.request("resources/read", {{"uri", "test://template/x/y/data"}})["error"]["code"],
              -32002);
}

TEST_F(AggregateEndpointTest, CompletionsAreRoutedByThePromptOrTemplateTheyName) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    // Both refs belong to conf: one by its routed prompt name, one by its template URI, so the
    // completion values match.
    for (const TestJson& ref : {TestJson{{"type", "ref/prompt"}, {"name", "conf_test_prompt_with_arguments"}},
                                TestJson{{"type", "ref/resource"}, {"uri", "test://template/{id}/data"}}}) {
        const auto completed = client.request(
            "completion/complete", {{"ref", ref}, {"argument", {{"name", "arg1"}, {"value", "par"}}}});
        EXPECT_EQ(completed["result"]["completion"]["values"], (TestJson{"paris", "park", "party"}))
            << completed.dump();
    }
    // The prompt's bare name is not routable, so completion fails just like prompts/get.
    const auto unknown = client.request(
        "completion/complete", {{"ref", {{"type", "ref/prompt"}, {"name", "test_prompt_with_arguments"}}},
                                {"argument", {{"name", "arg1"}, {"value", "p"}}}});
    EXPECT_EQ(unknown["error"]["code"], -32602) << unknown.dump();
}

TEST_F(AggregateEndpointTest, SessionsHearOfPromptsAndResourcesOnlyWhenTheListsChange) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    // A GET stream on the session, on which the gateway sends its notifications.
    SseTestStream stream(agent_.port(), client.headers());
    ASSERT_EQ(stream.status(), 200);
    const std::string prompts = "notifications/prompts/list_changed";
    const std::string resources = "notifications/resources/list_changed";
    const std::string tools = "notifications/tools/list_changed";

    // A server of tools alone starts: its tools change the list, the prompts and resources stay.
    configure(servers_record(true, true));
    // The tools change is awaited first, and then the stream is drained for 2 more seconds to
    // catch any late prompts or resources notification.
    auto heard = methods_until(stream, tools, std::chrono::seconds(30));
    ASSERT_TRUE(holds(heard, tools));
    const auto more = methods_until(stream, "", std::chrono::seconds(2));
    heard.insert(heard.end(), more.begin(), more.end());
    EXPECT_FALSE(holds(heard, prompts)) << "no prompt changed";
    EXPECT_FALSE(holds(heard, resources)) << "no resource changed";

    // fx stops: its prompts and its resource fixture://res/1 leave the lists.
    configure(servers_record(false, true));
    // Gathering stops at the resources notification, so the prompts notification must arrive
    // before it to be seen.
    heard = methods_until(stream, resources, std::chrono::seconds(30));
    EXPECT_TRUE(holds(heard, prompts));
    EXPECT_TRUE(holds(heard, resources));
    const auto uris = values_of(whole_list(client, "resources/list", "resources"), "uri");
    EXPECT_FALSE(holds(uris, "fixture://res/1"));
    EXPECT_TRUE(holds(uris, "fixture://res/0")) << "fy lists it too";
}

TEST_F(AggregateEndpointTest, AServersElicitationAndSamplingReachTheCallingClientAndItsAnswersGoBack) {
    install_servers();
    McpTestClient client(agent_.port(), token());
    // The client declares elicitation and sampling, so the gateway can pass those server requests
    // on to it.
    client.initialize("2025-11-25", {{"elicitation", TestJson::object()}, {"sampling", TestJson::object()}});
    struct Case {
        std::string tool;
        TestJson arguments;
        std::string asked_method;
        TestJson answer;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"conf_test_elicitation",
         {{"message", "Who are you?"}},
         "elicitation/create",
         {{"action", "accept"}, {"content", {{"username", "ada"}, {"email", "ada@example.test"}}}},
         R"(User response: action=accept, content={"username":"ada","email":"ada@example.test"})"},
        {"conf_test_sampling",
         {{"prompt", "Six times seven?"}},
         "sampling/createMessage",
         {{"role", "assistant"},
          {"content", {{"type", "text"}, {"text", "forty-two"}}},
          {"model", "test-model"}},
         "LLM response: forty-two"},
    };
    int asked = 0;
    for (const auto& c : cases) {
        // The agent's ids for its client count up per session.
        const std::string id = "orbitdesk-" + std::to_string(++asked);
        // Request ids 71 and 72 set the call apart from the agent's own ids.
        StreamedRequest call(agent_.port(), client,
                             {{"jsonrpc", "2.0"},
                              {"id", 70 + asked},
                              {"method", "tools/call"},
                              {"params", {{"name", c.tool}, {"arguments", c.arguments}}}});
        // The server's request must appear on the still-open stream before the client answers it.
        ASSERT_TRUE(call.carried(c.asked_method)) << c.tool;
        // The answer goes in a separate POST, which the gateway accepts with 202 and passes back
        // to the server.
        const auto answered = client.post(response_to(id, c.answer));
        EXPECT_EQ(answered.status, 202) << answered.body;
        const auto messages = call.messages();
        ASSERT_GE(messages.size(), 2u) << c.tool;
        // The last two messages on the stream are the forwarded request and then the tool call's
        // response.
        const auto& request = messages[messages.size() - 2];
        EXPECT_EQ(request["method"], c.asked_method);
        EXPECT_EQ(request["id"], id) << "asked under an id of the agent's";
        const auto& response = messages.back();
        EXPECT_EQ(response["id"], 70 + asked);
        EXPECT_EQ(response["result"]["content"][0]["text"], c.result) << response.dump();
    }
}

TEST_F(AggregateEndpointTest, AResourceUpdateReachesOnlyTheSessionsSubscribedToIt) {
    install_servers();
    McpTestClient first(agent_.port(), token());
    McpTestClient second(agent_.port(), token());
    first.initialize();
    second.initialize();
    SseTestStream first_stream(agent_.port(), first.headers());
    SseTestStream second_stream(agent_.port(), second.headers());
    ASSERT_EQ(first_stream.status(), 200);
    ASSERT_EQ(second_stream.status(), 200);
    // fx, which serves it, sends an update as soon as it is asked to subscribe.
    const std::string uri = "fixture://res/1";
    // Each count runs the full 1.5 seconds, so a stray extra update would show up.
    const auto quiet = std::chrono::milliseconds(1500);

    EXPECT_EQ(first.request("resources/subscribe", {{"uri", uri}})["result"], TestJson::object());
    // Exactly one update reaches first, from fx answering the subscription.
    EXPECT_EQ(updates_of(first_stream, uri, quiet), 1);
    EXPECT_EQ(updates_of(second_stream, uri, quiet), 0) << "not subscribed";

    EXPECT_EQ(first.request("resources/unsubscribe", {{"uri", uri}})["result"], TestJson::object());
    // The server was told the last subscriber left, so the next subscription asks it again.
    EXPECT_EQ(second.request("resources/subscribe", {{"uri", uri}})["result"], TestJson::object());
    EXPECT_EQ(updates_of(second_stream, uri, quiet), 1);
    // first has unsubscribed, so second's new subscription update does not reach it.
    EXPECT_EQ(updates_of(first_stream, uri, quiet), 0) << "unsubscribed";
    EXPECT_EQ(second.request("resources/unsubscribe", {{"uri", uri}})["result"], TestJson::object());
}

}  // namespace
}  // namespace orbitdesk::agent
