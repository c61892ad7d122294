// The lists a client of every server sees: told when they change, paged, and one server per URI.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "agent/gateway/mcp_server.hpp"
#include "fake_tool_backend.hpp"

namespace orbitdesk::gateway {
namespace {

using test::FakeBackend;
using test::RecordingReply;
using test::request;
using test::tool;

Json named(const std::string& name) { return Json{{"name", name}}; }
Json resource(const std::string& uri) { return Json{{"uri", uri}, {"name", uri}}; }
Json uri_template(const std::string& text) { return Json{{"uriTemplate", text}, {"name", text}}; }

constexpr std::size_t kPageSize = 3;

class GatewayListsTest : public ::testing::Test {
protected:
    GatewayListsTest() {
        // "alpha" comes first in id order, though its template is last in text order.
        backend_.servers = {
            {"alpha",
             {tool("echo"), tool("sum")},
             {named("p0"), named("p1"), named("p2"), named("p3"), named("p4")},
             {resource("res://alpha/0"), resource("res://alpha/1"), resource("res://alpha/2")},
             {uri_template("res://{path}")}},
            {"beta",
             {tool("echo")},
             {named("q0"), named("q1")},
             {resource("res://beta/0")},
             {uri_template("res://item/{id}")}}};
        server_ = std::make_unique<McpServer>(
            io_, backend_, builtin_, [](const Json&) {}, GatewayOptions{std::chrono::seconds(5), kPageSize});
        server_->on_notify([this](const Json& notification, const SessionFilter& to) {
            if (notification["method"] != "notifications/tools/list_changed") {
                EXPECT_FALSE(to(one_server_)) << "a session of one server hears its server's own";
            }
            if (to(session_)) told_.push_back(notification["method"]);
        });
        server_->on_warning([this](const std::string& warning) { warnings_.push_back(warning); });
        one_server_.server_id = "alpha";
    }

    Json answer(const Json& message) {
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session_, message, reply);
        EXPECT_EQ(reply->responses.size(), 1u) << message.dump();
        return reply->responses.empty() ? Json() : reply->responses[0];
    }

    // Every page of `method` from the first on, each checked to hold at most a page.
    std::vector<Json> pages_of(const std::string& method) {
        std::vector<Json> pages;
        Json cursor;
        do {
            const Json params = cursor.is_null() ? Json::object() : Json{{"cursor", cursor}};
            const Json result = answer(request(static_cast<int>(pages.size()) + 1, method, params))["result"];
            pages.push_back(result);
            cursor = result.value("nextCursor", Json());
        } while (!cursor.is_null() && pages.size() < 100);
        return pages;
    }

    boost::asio::io_context io_;
    FakeBackend backend_;
    BuiltinTools builtin_{io_, [] { return BuiltinSettings{}; }};
    std::unique_ptr<McpServer> server_;
    McpSession session_;
    McpSession one_server_;
    std::vector<std::string> told_;
    std::vector<std::string> warnings_;
};

TEST_F(GatewayListsTest, SessionsAreToldOfPromptsAndResourcesOnlyWhenTheirListChanged) {
    const std::string prompts = "notifications/prompts/list_changed";
    const std::string resources = "notifications/resources/list_changed";
    const std::string tools = "notifications/tools/list_changed";
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases = {
        {"listed again, the same", [&] { backend_.features_changed(); }, {}},
        {"a server of tools alone starts",
         [&] {
             backend_.servers.push_back({"gamma", {tool("ping")}});
             backend_.changed();
         },
         {tools}},
        {"a prompt more",
         [&] {
             backend_.servers[1].prompts.push_back(named("q2"));
             backend_.features_changed();
         },
         {prompts}},
        {"a template less",
         [&] {
             backend_.servers[1].resource_templates.clear();
             backend_.features_changed();
         },
         {resources}},
        {"a server with prompts and resources stops",
         [&] {
             backend_.servers.erase(backend_.servers.begin());
             backend_.changed();
         },
         {tools, prompts, resources}},
        {"a server with resources alone starts",
         [&] {
             backend_.servers.push_back({"delta", {}, {}, {resource("res://delta/0")}});
             backend_.changed();
         },
         {tools, resources}},
    };
    for (const auto& c : cases) {
        told_.clear();
        c.change();
        EXPECT_EQ(told_, c.told) << c.what;
    }
}

TEST_F(GatewayListsTest, PagingThroughEachListGivesEveryEntryOnce) {
    struct Case {
        std::string method;
        std::string field;
        std::string key;
        std::vector<std::string> whole;
    };
    const std::vector<Case> cases = {
        {"tools/list",
         "tools",
         "name",
         {"orbitdesk_create_file", "orbitdesk_modify_file", "orbitdesk_execute_shell", "alpha_echo",
          "alpha_sum", "beta_echo"}},
        {"prompts/list",
         "prompts",
         "name",
         {"alpha_p0", "alpha_p1", "alpha_p2", "alpha_p3", "alpha_p4", "beta_q0", "beta_q1"}},
        {"resources/list",
         "resources",
         "uri",
         {"res://alpha/0", "res://alpha/1", "res://alpha/2", "res://beta/0"}},
        {"resources/templates/list", "resourceTemplates", "uriTemplate", {"res://{path}", "res://item/{id}"}},
    };
    for (const auto& c : cases) {
        const auto pages = pages_of(c.method);
        std::vector<std::string> seen;
        for (const auto& page : pages) {
            EXPECT_LE(page[c.field].size(), kPageSize) << c.method;
            EXPECT_FALSE(page[c.field].empty()) << c.method;
            for (const auto& entry : page[c.field]) seen.push_back(entry[c.key]);
        }
        EXPECT_EQ(seen, c.whole) << c.method;
        EXPECT_EQ(pages.size(), (c.whole.size() + kPageSize - 1) / kPageSize) << c.method;
        EXPECT_FALSE(pages.back().contains("nextCursor")) << c.method;
    }
}

TEST_F(GatewayListsTest, ACursorNotHandedOutForThatListAsItIsIsRefused) {
    const Json prompts_cursor = answer(request(1, "prompts/list"))["result"]["nextCursor"];
    const Json tools_cursor = answer(request(2, "tools/list"))["result"]["nextCursor"];
    ASSERT_TRUE(prompts_cursor.is_string());
    const std::string text = prompts_cursor;
    // Another list's change leaves the cursor good.
    backend_.servers[0].resources.push_back(resource("res://alpha/3"));
    backend_.features_changed();
    EXPECT_TRUE(answer(request(3, "prompts/list", {{"cursor", prompts_cursor}})).contains("result"));

    struct Case {
        const char* what;
        std::string method;
        Json cursor;
    };
    const std::vector<Case> before_change = {
        {"empty", "prompts/list", ""},
        {"not ours", "prompts/list", "garbage"},
        {"a number", "prompts/list", 3},
        {"an object", "prompts/list", Json{{"offset", 3}}},
        {"of another list", "resources/list", prompts_cursor},
        {"of another list", "prompts/list", tools_cursor},
        {"past the end", "prompts/list", text.substr(0, text.rfind('.') + 1) + "7"},
        {"the first page", "prompts/list", text.substr(0, text.rfind('.') + 1) + "0"},
        {"a trailing byte", "prompts/list", text + "x"},
    };
    for (const auto& c : before_change) {
        const auto refused = answer(request(4, c.method, {{"cursor", c.cursor}}));
        EXPECT_EQ(refused["error"]["code"], mcp_error::kInvalidParams) << c.what << ": " << c.cursor.dump();
    }
    // Once the prompts change, the client lists them again from the start.
    backend_.servers[1].prompts.push_back(named("q2"));
    backend_.features_changed();
    EXPECT_EQ(answer(request(5, "prompts/list", {{"cursor", prompts_cursor}}))["error"]["code"],
              mcp_error::kInvalidParams);
    EXPECT_TRUE(answer(request(6, "prompts/list"))["result"].contains("nextCursor"));
}

TEST_F(GatewayListsTest, AUriTwoServersTemplatesMatchGoesToTheFirstInIdOrder) {
    struct Case {
        std::string uri;
        std::string server;
    };
    for (const auto& [uri, server] : {Case{"res://item/7", "alpha"}, Case{"res://item/8", "alpha"},
                                      Case{"res://beta/0", "beta"}, Case{"res://loose", "alpha"}}) {
        const auto before = backend_.forwarded.size();
        auto reply = std::make_shared<RecordingReply>();
        server_->handle_request(session_, request(1, "resources/read", {{"uri", uri}}), reply);
        ASSERT_EQ(backend_.forwarded.size(), before + 1) << uri;
        EXPECT_EQ(backend_.forwarded.back()->request.server_id, server) << uri;
        backend_.forwarded.back()->done(ToolOutcome::success(Json::object()));
    }
    ASSERT_EQ(warnings_.size(), 1u) << "the clash is told once";
    for (const char* part : {"res://{path}", "res://item/{id}", "alpha", "beta"}) {
        EXPECT_NE(warnings_[0].find(part), std::string::npos) << warnings_[0];
    }
    // A completion that names a template goes to that template's server.
    auto reply = std::make_shared<RecordingReply>();
    server_->handle_request(session_,
                            request(2, "completion/complete",
                                    {{"ref", {{"type", "ref/resource"}, {"uri", "res://item/{id}"}}},
                                     {"argument", {{"name", "id"}, {"value", "1"}}}}),
                            reply);
    EXPECT_EQ(backend_.forwarded.back()->request.server_id, "beta");
}

}  // namespace
}  // namespace orbitdesk::gateway
