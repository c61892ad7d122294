#include <gtest/gtest.h>

#include <algorithm>

#include "agent/servers/cut_message_id.hpp"
#include "supervisor_harness.hpp"

namespace orbitdesk::agent::servers::test {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> names_of(const std::vector<Json>& entries, const char* key = "name") {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry[key].get<std::string>());
    return names;
}

std::optional<gateway::ServerTools> running(const std::vector<gateway::ServerTools>& servers,
                                            const std::string& id) {
    const auto found =
        std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.server_id == id; });
    if (found == servers.end()) return std::nullopt;
    return *found;
}

std::size_t count_of(const std::vector<std::string>& values, const std::string& value) {
    return static_cast<std::size_t>(std::count(values.begin(), values.end(), value));
}

TEST(ServerOffers, PromptsResourcesAndTemplatesAreListedPagedAndListedAgainWhenTheyChange) {
    SupervisorHarness harness;
    harness.add_server("fix", fixture_launch({"--prompts", "3", "--resources", "3", "--page-size", "2",
                                              "--relist-features-after", "300"}));
    ASSERT_TRUE(harness.wait_status("fix", "RUNNING"));
    ASSERT_TRUE(harness.run_until([&] {
        const auto server = running(harness.supervisor().running_tools(), "fix");
        return server && server->prompts.size() == 4 && server->resources.size() == 4;
    })) << "the lists were not listed again after list_changed";
    const auto server = running(harness.supervisor().running_tools(), "fix");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(names_of(server->prompts),
              (std::vector<std::string>{"prompt_0", "prompt_1", "prompt_2", "prompt_3"}));
    EXPECT_EQ(server->prompts[0]["arguments"][0]["name"], "topic");
    EXPECT_EQ(names_of(server->resources, "uri"),
              (std::vector<std::string>{"fixture://res/0", "fixture://res/1", "fixture://res/2",
                                        "fixture://res/3"}));
    ASSERT_EQ(server->resource_templates.size(), 1u);
    EXPECT_EQ(server->resource_templates[0]["uriTemplate"], "fixture://res/{n}");

    const auto features = harness.supervisor().features("fix");
    ASSERT_TRUE(features.has_value());
    EXPECT_EQ((*features)["serverStatus"], "RUNNING");
    EXPECT_EQ((*features)["prompts"].size(), 4u);
    EXPECT_EQ((*features)["resourceTemplates"].size(), 1u);
    EXPECT_EQ((*features)["tools"].size(), 2u);
    // Told when it ran, when the lists first came, and again when they changed.
    EXPECT_GE(count_of(harness.feature_events(), "fix"), 3u);
}

TEST(ServerOffers, AServerThatOffersOnlyToolsHasEmptyListsAndAnUnknownIdHasNone) {
    SupervisorHarness harness;
    harness.add_server("plain", fixture_launch({}));
    ASSERT_TRUE(harness.wait_status("plain", "RUNNING"));
    harness.run_for(milliseconds(200));
    const auto features = harness.supervisor().features("plain");
    ASSERT_TRUE(features.has_value());
    EXPECT_EQ((*features)["prompts"], Json::array());
    EXPECT_EQ((*features)["resources"], Json::array());
    EXPECT_EQ((*features)["resourceTemplates"], Json::array());
    EXPECT_FALSE(harness.supervisor().features("nobody").has_value());

    const auto builtin = harness.supervisor().features("orbitdesk");
    ASSERT_TRUE(builtin.has_value());
    EXPECT_EQ(names_of((*builtin)["tools"].get<std::vector<Json>>()),
              (std::vector<std::string>{"create_file", "modify_file", "execute_shell"}));
    EXPECT_EQ((*builtin)["prompts"], Json::array());
}

TEST(ServerOffers, PromptsPastTheBoundAreLeftOutWithAWarning) {
    SupervisorHarness harness;
    harness.add_server("many", fixture_launch({"--prompts", "1010", "--page-size", "500"}));
    ASSERT_TRUE(harness.wait_status("many", "RUNNING"));
    ASSERT_TRUE(harness.run_until([&] { return harness.has_log("many", "Offers more than 1000 prompts"); }));
    const auto server = running(harness.supervisor().running_tools(), "many");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->prompts.size(), 1000u);
}

TEST(ServerOffers, SwitchedOffToolsLeaveTheGatewaysListAtOnceWithoutARestart) {
    auto options = fast_options();
    options.quiet_period = milliseconds(5'000);  // a switch must not wait for it
    SupervisorHarness harness(options);
    harness.add_server("fix", fixture_launch({"--tools", "3"}), false);
    harness.supervisor().configuration_changed(true);
    // The first start waits for the quiet period; afterwards switches must not.
    ASSERT_TRUE(harness.wait_status("fix", "RUNNING", std::chrono::seconds(20)));
    const pid_t pid = harness.fixture_pid("fix");
    int changes = 0;
    harness.supervisor().on_tools_changed([&] { ++changes; });

    harness.record()["installedMCPs"]["fix"]["disabledTools"] = Json::array({"tool_1", "not_listed"});
    harness.supervisor().configuration_changed(false);
    EXPECT_EQ(changes, 1);
    const auto server = running(harness.supervisor().running_tools(), "fix");
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(names_of(server->tools), (std::vector<std::string>{"tool_0", "tool_2"}));
    // The panel still sees every tool, to switch it back on.
    EXPECT_EQ((*harness.supervisor().features("fix"))["tools"].size(), 3u);

    // The same switches again change nothing.
    harness.supervisor().configuration_changed(false);
    EXPECT_EQ(changes, 1);
    harness.run_for(milliseconds(300));
    EXPECT_EQ(harness.status("fix"), "RUNNING");
    EXPECT_EQ(harness.fixture_pid("fix"), pid);
    EXPECT_TRUE(process_alive(pid));
}

TEST(ServerOffers, ASwitchedOffServerIsStoppedWithNoProcessLeftAndStartsWhenSwitchedOn) {
    SupervisorHarness harness;
    harness.add_server("fix", fixture_launch({"--spawn-child"}));
    ASSERT_TRUE(harness.wait_status("fix", "RUNNING"));
    const pid_t pid = harness.fixture_pid("fix");
    ASSERT_TRUE(harness.run_until([&] { return harness.reported_pid("fix", "child pid ") > 0; }));
    const pid_t child = harness.reported_pid("fix", "child pid ");

    harness.record()["installedMCPs"]["fix"]["enabled"] = false;
    harness.supervisor().configuration_changed(false);
    ASSERT_TRUE(harness.wait_status("fix", "STOPPED"));
    EXPECT_FALSE(running(harness.supervisor().running_tools(), "fix").has_value());
    EXPECT_TRUE(harness.run_until([&] { return !process_alive(pid) && !process_alive(child); }));
    EXPECT_TRUE(harness.has_log("fix", "Stopped ("));
    EXPECT_EQ(harness.supervisor().restart("fix"), RestartOutcome::kStopped);
    // Stays stopped: nothing restarts it.
    harness.run_for(milliseconds(300));
    EXPECT_EQ(harness.status("fix"), "STOPPED");

    harness.record()["installedMCPs"]["fix"]["enabled"] = true;
    harness.supervisor().configuration_changed(false);
    ASSERT_TRUE(harness.wait_status("fix", "RUNNING"));
    EXPECT_NE(harness.fixture_pid("fix"), pid);
}

TEST(ServerOffers, AServerAddedSwitchedOffNeverStarts) {
    SupervisorHarness harness;
    harness.add_server("off", fixture_launch({}), false);
    harness.record()["installedMCPs"]["off"]["enabled"] = false;
    harness.supervisor().configuration_changed(false);
    ASSERT_TRUE(harness.wait_status("off", "STOPPED"));
    harness.run_for(milliseconds(300));
    EXPECT_EQ(harness.status("off"), "STOPPED");
    EXPECT_EQ(harness.fixture_pid("off"), -1);
}

TEST(ServerOffers, RestartBringsBackAServerThatGaveUpAndResetsItsBackOff) {
    auto options = fast_options();
    options.max_restarts = 1;
    SupervisorHarness harness(options);
    harness.add_server("crashy", fixture_launch({"--crash-after", "600"}));
    ASSERT_TRUE(harness.run_until([&] { return harness.has_log("crashy", "Gave up after 1 restarts"); },
                                  std::chrono::seconds(20)));
    ASSERT_EQ(harness.status("crashy"), "CRASHED");
    const pid_t given_up = harness.fixture_pid("crashy");

    EXPECT_EQ(harness.supervisor().restart("crashy"), RestartOutcome::kRestarting);
    ASSERT_TRUE(harness.wait_status("crashy", "RUNNING"));
    EXPECT_NE(harness.fixture_pid("crashy"), given_up);
    EXPECT_FALSE(harness.server_record("crashy").contains("lastError"));
    // With the back-off reset, its next crash is restarted again rather than given up at once.
    const auto restarts_before = harness.logs_of("crashy", "supervisor").size();
    ASSERT_TRUE(harness.run_until([&] {
        const auto lines = harness.logs_of("crashy", "supervisor");
        for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(restarts_before); line != lines.end();
             ++line) {
            if ((*line)["message"].get<std::string>().starts_with("Restarting in")) return true;
        }
        return false;
    }));
}

TEST(ServerOffers, RestartReplacesARunningProcessAndRefusesWhatItCannotRestart) {
    SupervisorHarness harness;
    harness.add_server("fix", fixture_launch({}));
    ASSERT_TRUE(harness.wait_status("fix", "RUNNING"));
    const pid_t before = harness.fixture_pid("fix");
    EXPECT_EQ(harness.supervisor().restart("fix"), RestartOutcome::kRestarting);
    EXPECT_EQ(harness.status("fix"), "STARTING");
    ASSERT_TRUE(harness.run_until(
        [&] { return harness.status("fix") == "RUNNING" && harness.fixture_pid("fix") != before; }));
    EXPECT_TRUE(harness.run_until([&] { return !process_alive(before); }));

    EXPECT_EQ(harness.supervisor().restart("orbitdesk"), RestartOutcome::kBuiltin);
    EXPECT_EQ(harness.supervisor().restart("nobody"), RestartOutcome::kUnknown);
}

TEST(ServerOffers, AResultTooLargeToReadFailsItsCallAtOnceWhereverTheIdStands) {
    for (const bool id_last : {false, true}) {
        SCOPED_TRACE(id_last ? "id last" : "id first");
        SupervisorHarness harness;
        std::vector<std::string> args;
        if (id_last) args.push_back("--id-last");
        harness.add_server("big", fixture_launch(args));
        ASSERT_TRUE(harness.wait_status("big", "RUNNING"));
        std::optional<gateway::ToolOutcome> outcome;
        harness.supervisor().call_tool({"big", "tool_1", Json{{"bytes", 9'000'000}}, false}, nullptr,
                                       [&](gateway::ToolOutcome result) { outcome = std::move(result); });
        // Well before the call's own limit of 120 s.
        ASSERT_TRUE(harness.run_until([&] { return outcome.has_value(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(outcome->failed());
        EXPECT_EQ(outcome->error["code"], -32000);
        EXPECT_EQ(outcome->error["message"], "The result is larger than 8 MB");
        // The server is fine and answers the next call.
        outcome.reset();
        harness.supervisor().call_tool({"big", "tool_0", Json{{"text", "still here"}}, false}, nullptr,
                                       [&](gateway::ToolOutcome result) { outcome = std::move(result); });
        ASSERT_TRUE(harness.run_until([&] { return outcome.has_value(); }));
        EXPECT_FALSE(outcome->failed());
    }
}

TEST(CutMessageId, FindsTheOuterIdAtTheStartOrAsTheLastMemberOnly) {
    struct Case {
        const char* head;
        const char* tail;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":42,"result":{"content":[{"text":"xxxx)", "xxxx", 42},
        {R"({ "id" : -3 , "result": "xx)", "", -3},
        {R"({"result":{"content":[{"type":"text","text":"xxxx)", R"(xxx"}]},"jsonrpc":"2.0","id":7})", 7},
        {R"({"result":"x)", "xxx\"}],\"jsonrpc\":\"2.0\",\"id\":7}\r\n", 7},
        {R"({"result":"x)", R"(xxx\"}],\"jsonrpc\":\"2.0\",\"id\":7})", std::nullopt},
        // An "id" inside the result is not the message's.
        {R"({"result":{"id":5,"text":"xxxx)", R"(xx"}},"jsonrpc":"2.0","id":8})", 8},
        {R"({"result":{"id":5,"text":"xxxx)", R"(xx","id":9}})", std::nullopt},
        {R"({"result":"a \"id\":4 in text)", "xxxx", std::nullopt},
        {R"({"id":"text-id","result":"xx)", "xx", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_message_id(c.head, c.tail), c.id) << c.head << " ... " << c.tail;
    }
}

}  // namespace
}  // namespace orbitdesk::agent::servers::test
