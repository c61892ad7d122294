#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "hosted_fixture.hpp"
#include "supervisor_harness.hpp"

namespace orbitdesk::agent::servers::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

Json hosted_launch(const std::string& url, Json headers = Json::object()) {
    return Json{{"url", url}, {"headers", std::move(headers)}};
}

std::vector<std::string> tool_names(const Json& record) {
    std::vector<std::string> names;
    for (const auto& tool : record.value("tools", Json::array())) names.push_back(tool["name"]);
    return names;
}

std::optional<gateway::ToolOutcome> call(SupervisorHarness& harness, const std::string& server,
                                         const std::string& tool, Json arguments,
                                         std::vector<Json>* progress = nullptr) {
    std::optional<gateway::ToolOutcome> outcome;
    gateway::ProgressHandler on_progress;
    if (progress) on_progress = [progress](Json update) { progress->push_back(std::move(update)); };
    harness.supervisor().call_tool({server, tool, std::move(arguments), progress != nullptr},
                                   std::move(on_progress),
                                   [&](gateway::ToolOutcome result) { outcome = std::move(result); });
    harness.run_until([&] { return outcome.has_value(); }, seconds(30));
    return outcome;
}

std::string result_text(const std::optional<gateway::ToolOutcome>& outcome) {
    if (!outcome || outcome->failed()) return "(failed)";
    return outcome->result["content"][0].value("text", std::string());
}

std::string all_logs(const SupervisorHarness& harness, const std::string& id) {
    std::string text = harness.agent_log();
    for (const auto& entry : harness.logs_of(id)) text += entry.dump() + "\n";
    return text;
}

TEST(HostedServers, StreamableServerRunsWithItsToolsAnswersCallsWithProgressAndEndsItsSession) {
    HostedFixture fixture({"streamable"});
    std::string stderr_text;
    {
        SupervisorHarness harness;
        harness.add_server("hosted", hosted_launch(fixture.url("http", "/mcp")));
        ASSERT_TRUE(harness.wait_status("hosted", "RUNNING", seconds(30)))
            << harness.server_record("hosted").dump();
        EXPECT_EQ(tool_names(harness.server_record("hosted")),
                  (std::vector<std::string>{"echo", "count_with_progress", "drop_then_answer"}));
        EXPECT_EQ(harness.server_record("hosted")["serverInfo"]["name"], "hosted-fixture");

        EXPECT_EQ(result_text(call(harness, "hosted", "echo", Json{{"text", "over http"}})),
                  "echo: over http");
        std::vector<Json> progress;
        EXPECT_EQ(result_text(call(harness, "hosted", "count_with_progress", Json::object(), &progress)),
                  "counted");
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_EQ(progress[1], (Json{{"progress", 2}, {"total", 2}}));
        harness.stop_all();
        ASSERT_TRUE(harness.run_until(
            [&] { return fixture.stderr_text().find("session deleted") != std::string::npos; }, seconds(10)))
            << fixture.stderr_text();
    }
}

TEST(HostedServers, ACallWhoseStreamDropsIsResumedAndStillAnswered) {
    HostedFixture fixture({"streamable"});
    SupervisorHarness harness;
    harness.add_server("hosted", hosted_launch(fixture.url("http", "/mcp")));
    ASSERT_TRUE(harness.wait_status("hosted", "RUNNING", seconds(30)));
    std::vector<Json> progress;
    EXPECT_EQ(result_text(call(harness, "hosted", "drop_then_answer", Json::object(), &progress)),
              "answered after the drop");
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_TRUE(harness.has_log("hosted", "before the drop"));
    EXPECT_EQ(harness.status("hosted"), "RUNNING");
}

TEST(HostedServers, ASignInRequestEndsInErrorWithTheStatusTheFirstLineAndTheUrlWithoutItsQuery) {
    HostedFixture fixture({"streamable", "--require-header", "x-api-key=right-value-1234"});
    SupervisorHarness harness;
    harness.add_server("hosted", hosted_launch(fixture.url("http", "/mcp?key=query-secret-9876"),
                                               Json{{"X-Api-Key", "wrong-value-5678"}}));
    ASSERT_TRUE(harness.wait_status("hosted", "ERROR", seconds(30)));
    const std::string message = harness.server_record("hosted")["lastError"]["message"];
    EXPECT_EQ(message, "The server asks for a sign-in (HTTP 401) at " + fixture.url("http", "/mcp") +
                           ": invalid_token: no valid x-api-key was sent");
    const std::string logs = all_logs(harness, "hosted");
    EXPECT_EQ(logs.find("query-secret-9876"), std::string::npos);
    EXPECT_EQ(logs.find("wrong-value-5678"), std::string::npos);
}

TEST(HostedServers, AHeaderValueReachesTheServerAndNeverTheLog) {
    HostedFixture fixture({"streamable", "--require-header", "x-api-key=right-value-1234"});
    SupervisorHarness harness;
    harness.add_server("hosted",
                       hosted_launch(fixture.url("http", "/mcp"), Json{{"X-Api-Key", "right-value-1234"}}));
    ASSERT_TRUE(harness.wait_status("hosted", "RUNNING", seconds(30)))
        << harness.server_record("hosted").dump();
    EXPECT_EQ(result_text(call(harness, "hosted", "echo", Json{{"text", "with a key"}})), "echo: with a key");
    EXPECT_EQ(all_logs(harness, "hosted").find("right-value-1234"), std::string::npos);
}

TEST(HostedServers, AnOldSseServerIsReachedAfterItRefusesThePost) {
    HostedFixture fixture({"legacy"});
    SupervisorHarness harness;
    harness.add_server("old", hosted_launch(fixture.url("http", "/sse")));
    ASSERT_TRUE(harness.wait_status("old", "RUNNING", seconds(30))) << harness.server_record("old").dump();
    EXPECT_EQ(result_text(call(harness, "old", "echo", Json{{"text", "over sse"}})), "echo: over sse");
    std::vector<Json> progress;
    EXPECT_EQ(result_text(call(harness, "old", "count_with_progress", Json::object(), &progress)), "counted");
    EXPECT_EQ(progress.size(), 2u);
}

TEST(HostedServers, ACertificateTheSystemDoesNotTrustEndsInErrorNamingIt) {
    const auto folder = std::filesystem::temp_directory_path() / ("hosted-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string make_certificate =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(make_certificate.c_str()), 0);
    {
        HostedFixture fixture(
            {"streamable", "--tls", (folder / "cert.pem").string(), (folder / "key.pem").string()});
        SupervisorHarness harness;
        harness.add_server("tls", hosted_launch(fixture.url("https", "/mcp")));
        ASSERT_TRUE(harness.wait_status("tls", "ERROR", seconds(30)));
        const std::string message = harness.server_record("tls")["lastError"]["message"];
        EXPECT_NE(message.find("The server's certificate is refused (self-signed certificate)"),
                  std::string::npos)
            << message;
    }
    std::filesystem::remove_all(folder);
}

TEST(HostedServers, AnUnusableUrlOrHeaderEndsInErrorWithoutConnecting) {
    SupervisorHarness harness;
    harness.add_server("ftp", hosted_launch("ftp://127.0.0.1/mcp"));
    harness.add_server("split", hosted_launch("http://127.0.0.1:9/mcp", Json{{"X-Key", "a\r\nInjected: 1"}}));
    ASSERT_TRUE(harness.wait_status("ftp", "ERROR"));
    ASSERT_TRUE(harness.wait_status("split", "ERROR"));
    EXPECT_EQ(harness.server_record("ftp")["lastError"]["message"],
              "The server's URL cannot be used: not an http or https URL");
    EXPECT_EQ(
        harness.server_record("split")["lastError"]["message"],
        "Cannot start the server: The header X-Key cannot be sent: a control character is in its value");
}

}  // namespace
}  // namespace orbitdesk::agent::servers::test
