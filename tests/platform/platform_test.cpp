#include <gtest/gtest.h>

#include <map>

#include "../platform/fake_app.hpp"
#include "../support/temp_dir.hpp"
#include "platform/app_builder.hpp"
#include "platform/app_paths.hpp"
#include "platform/bridge_script.hpp"
#include "platform/builtin_operations.hpp"
#include "platform/origin_policy.hpp"
#include "platform/page_message.hpp"
#include "platform/reply.hpp"

namespace orbitdesk::platform {
namespace {

using json = nlohmann::json;

TEST(OriginPolicy, OnlyTheAppsOwnOriginCountsAsTheApp) {
    for (const char* uri :
         {"orbitdesk://localhost", "orbitdesk://localhost/", "orbitdesk://localhost/index.html",
          "orbitdesk://localhost/assets/x.js?v=1", "orbitdesk://localhost#top"}) {
        EXPECT_TRUE(is_app_origin(uri)) << uri;
    }
    for (const char* uri : {"", "orbitdesk://localhost.evil.test/", "orbitdesk://localhost@evil.test/",
                            "orbitdesk://localhost:8080/", "orbitdesk://other/index.html",
                            "http://localhost/", "https://orbitdesk://localhost/", "ORBITDESK://LOCALHOST/",
                            "about:blank", "data:text/html,orbitdesk://localhost/"}) {
        EXPECT_FALSE(is_app_origin(uri)) << uri;
    }
}

TEST(OriginPolicy, FramesMayOnlyShowTheAppBlankDocumentsOrItsOwnBlobs) {
    for (const char* uri : {"orbitdesk://localhost/index.html", "about:blank", "about:srcdoc",
                            "blob:orbitdesk://localhost/6f1d-42"}) {
        EXPECT_TRUE(navigation_allowed(uri)) << uri;
    }
    for (const char* uri : {"http://127.0.0.1:1440/", "https://example.com/",
                            "data:text/html,<script>1</script>", "blob:https://example.com/6f1d",
                            "file:///etc/passwd", "javascript:alert(1)", "orbitdesk://evil/index.html"}) {
        EXPECT_FALSE(navigation_allowed(uri)) << uri;
    }
}

TEST(PageMessage, ParsesCommandsAndBuiltinsAsSeparateKinds) {
    auto command = parse_page_message(R"({"kind":"command","name":"get_env_var","args":{"name":"HOME"}})");
    ASSERT_TRUE(command.ok());
    EXPECT_EQ(command.value().kind, PageMessage::Kind::command);
    EXPECT_EQ(command.value().name, "get_env_var");
    EXPECT_EQ(command.value().args, (json{{"name", "HOME"}}));

    auto builtin = parse_page_message(R"({"kind":"builtin","name":"app.version"})");
    ASSERT_TRUE(builtin.ok());
    EXPECT_EQ(builtin.value().kind, PageMessage::Kind::builtin);
    EXPECT_EQ(builtin.value().args, json::object());

    auto null_args = parse_page_message(R"({"kind":"command","name":"get_cli_args","args":null})");
    ASSERT_TRUE(null_args.ok());
    EXPECT_EQ(null_args.value().args, json::object());
}

TEST(PageMessage, RejectsMalformedMessages) {
    for (const char* text :
         {"", "not json", "[]", R"({"name":"x"})", R"({"kind":"command"})", R"({"kind":"other","name":"x"})",
          R"({"kind":"command","name":7})", R"({"kind":"command","name":"x","args":[1]})",
          R"({"kind":"command","name":"x","args":"a"})"}) {
        EXPECT_FALSE(parse_page_message(text).ok()) << text;
    }
}

TEST(SettledEnvelope, CarriesTheValueOrTheErrorText) {
    EXPECT_EQ(json::parse(settled_envelope(true, "9528")), (json{{"ok", true}, {"value", 9528}}));
    EXPECT_EQ(json::parse(settled_envelope(true, "null")), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(settled_envelope(true, R"({"width":1,"height":2})"),
              R"({"ok":true,"value":{"width":1,"height":2}})");
    EXPECT_EQ(json::parse(settled_envelope(false, "command x not found")),
              (json{{"ok", false}, {"error", "command x not found"}}));
}

TEST(Reply, OnlyTheFirstAnswerCountsAndADroppedReplyRejects) {
    std::vector<std::pair<bool, std::string>> sent;
    {
        Reply reply([&sent](bool ok, std::string payload) { sent.emplace_back(ok, payload); });
        Reply copy = reply;
        copy.resolve(json{{"a", 1}});
        reply.reject("late");
    }
    EXPECT_EQ(sent, (std::vector<std::pair<bool, std::string>>{{true, R"({"a":1})"}}));

    sent.clear();
    {
        Reply forgotten([&sent](bool ok, std::string payload) { sent.emplace_back(ok, payload); });
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].first);
}

TEST(Reply, InvalidUtf8InAValueDoesNotLoseTheAnswer) {
    std::string payload;
    Reply([&payload](bool, std::string p) { payload = p; }).resolve(std::string("a\xff"));
    EXPECT_EQ(payload, "\"a\xEF\xBF\xBD\"");
}

class Builtins : public ::testing::Test {
protected:
    std::shared_ptr<testing::FakeWindow> window = std::make_shared<testing::FakeWindow>("main");
    AppHandle app = testing::make_fake_app(window);
    PagePermissions permissions{
        {PageGrant{{"main"}, {"app.version", "app.name", "window.title", "window.inner_size", "menu.new"}}}};

    BuiltinOperations operations = standard_builtin_operations();

    Result<json> run(const std::string& operation, const json& args = json::object()) {
        return run_builtin_operation(operation, args, operations, permissions, app, *window);
    }
};

TEST_F(Builtins, GrantedOperationsAnswer) {
    EXPECT_EQ(run("app.version").value(), "0.11.125");
    EXPECT_EQ(run("app.name").value(), "orbitdesk-edge");
    EXPECT_EQ(run("window.title").value(), "OrbitDesk Zive");
    EXPECT_EQ(run("window.inner_size").value(), (json{{"width", 1600}, {"height", 2000}}));
}

TEST_F(Builtins, RefusedOperationsDoNothing) {
    auto refused = run("window.set_title", {{"title", "Hijacked"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("window.set_title"), std::string::npos);
    EXPECT_EQ(window->title(), "OrbitDesk Zive");
    EXPECT_FALSE(run("app.identifier").ok());
}

TEST_F(Builtins, GrantsApplyOnlyToTheirWindows) {
    testing::FakeWindow other("settings");
    EXPECT_FALSE(
        run_builtin_operation("app.version", json::object(), operations, permissions, app, other).ok());
}

// An operation the application adds is answered like a standard one, and refused like one where
// the grant does not name it.
TEST_F(Builtins, OperationsAddedByTheAppAnswerOnlyWhereGranted) {
    AppBuilder builder;
    builder.builtin_operation("agent.token", [](const json&, const AppHandle&, Window&) {
        return Result<json>::success("secret");
    });
    operations = builder.take().builtins;
    EXPECT_EQ(run("app.version").value(), "0.11.125");
    EXPECT_FALSE(run("agent.token").ok());

    permissions = PagePermissions{{PageGrant{{"main"}, {"agent.token"}}}};
    EXPECT_EQ(run("agent.token").value(), "secret");
    testing::FakeWindow other("settings");
    EXPECT_FALSE(
        run_builtin_operation("agent.token", json::object(), operations, permissions, app, other).ok());
}

TEST_F(Builtins, GrantedButUnimplementedOperationsFail) {
    auto missing = run("menu.new");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("not available"), std::string::npos);
}

TEST(AppPaths, ConfigAndLogFoldersFollowTheXdgRulesOrAreAnError) {
    std::map<std::string, std::string, std::less<>> env{{"HOME", "/home/ada"}};
    EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
        auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(app_config_dir("com.orbitdesk.edge", lookup).value(), "/home/ada/.config/com.orbitdesk.edge");
    EXPECT_EQ(app_log_dir("com.orbitdesk.edge", lookup).value(),
              "/home/ada/.local/share/com.orbitdesk.edge/logs");

    env["XDG_CONFIG_HOME"] = "/tmp/cfg";
    env["XDG_DATA_HOME"] = "/tmp/data";
    EXPECT_EQ(app_config_dir("com.orbitdesk.edge", lookup).value(), "/tmp/cfg/com.orbitdesk.edge");
    EXPECT_EQ(app_log_dir("com.orbitdesk.edge", lookup).value(), "/tmp/data/com.orbitdesk.edge/logs");

    // Each folder stands on its own variable: with HOME gone only the one with an absolute XDG
    // value is known; the other is an error, not a folder under the working directory.
    env.erase("HOME");
    env["XDG_DATA_HOME"] = "relative/data";
    EXPECT_EQ(app_config_dir("com.orbitdesk.edge", lookup).value(), "/tmp/cfg/com.orbitdesk.edge");
    const AppFolder log_dir = app_log_dir("com.orbitdesk.edge", lookup);
    ASSERT_FALSE(log_dir.ok()) << log_dir.value();
    EXPECT_EQ(
        log_dir.error(),
        "cannot determine the home directory: HOME is not set and XDG_DATA_HOME is not an absolute path");

    const AppPaths paths = resolve_app_paths("com.orbitdesk.edge", "orbitdesk-edge", lookup);
    EXPECT_EQ(paths.config_dir.value(), "/tmp/cfg/com.orbitdesk.edge");
    EXPECT_EQ(paths.log_dir.error(), log_dir.error());
}

TEST(AppPaths, ResourcesSitNextToTheExecutableUnlessInstalled) {
    namespace fs = std::filesystem;
    const test::TempDir temp;
    const fs::path& prefix = temp.path();
    fs::create_directories(prefix / "bin");
    EXPECT_EQ(resolve_resource_dir(prefix / "bin", "orbitdesk-edge"), prefix / "bin");
    fs::create_directories(prefix / "share/orbitdesk-edge");
    EXPECT_EQ(resolve_resource_dir(prefix / "bin", "orbitdesk-edge"), prefix / "share/orbitdesk-edge");
    EXPECT_EQ(resolve_resource_dir(prefix / "build", "orbitdesk-edge"), prefix / "build");
    // The package puts the shell in <prefix>/lib/<package>/ beside the agent.
    EXPECT_EQ(resolve_resource_dir(prefix / "lib/orbitdesk-edge", "orbitdesk-edge"),
              prefix / "share/orbitdesk-edge");
    EXPECT_EQ(resolve_resource_dir(prefix / "lib/other", "orbitdesk-edge"), prefix / "lib/other");
}

TEST(BridgeScript, PlacesTheOsInformationAsPlainValues) {
    std::string script = bridge_script({"linux", "x86_64", "6.1.0-\"quoted\""});
    EXPECT_NE(script.find(R"({"arch":"x86_64","platform":"linux","version":"6.1.0-\"quoted\""})"),
              std::string::npos)
        << script;
    EXPECT_EQ(script.find("__OS__"), std::string::npos);
}

class RecordingFacility final : public Facility {
public:
    RecordingFacility(std::string name, std::vector<std::string>& order, bool fail = false)
        : name_(std::move(name)), order_(order), fail_(fail) {}
    std::string name() const override { return name_; }
    Status initialise(const AppHandle&, PageContributions&) override {
        order_.push_back(name_);
        return fail_ ? Status::failure("no luck") : ok_status();
    }

private:
    std::string name_;
    std::vector<std::string>& order_;
    bool fail_;
};

TEST(Facilities, InitialiseInRegistrationOrderAndStopAtTheFirstFailure) {
    std::vector<std::string> order;
    AppBuilder builder;
    builder.facility(std::make_unique<RecordingFacility>("deep-link", order))
        .facility(std::make_unique<RecordingFacility>("os", order, true))
        .facility(std::make_unique<RecordingFacility>("child-process", order));
    auto parts = builder.take();
    PageContributions page;
    Status status = initialise_facilities(parts.facilities, testing::make_fake_app(), page);
    EXPECT_EQ(order, (std::vector<std::string>{"deep-link", "os"}));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "os: no luck");
}

TEST(StateRegistry, OneValuePerType) {
    StateRegistry registry;
    EXPECT_EQ(registry.try_get<int>(), nullptr);
    EXPECT_THROW(registry.get<int>(), std::logic_error);
    EXPECT_TRUE(registry.manage(std::make_shared<int>(7)));
    EXPECT_FALSE(registry.manage(std::make_shared<int>(8)));
    EXPECT_TRUE(registry.manage(std::make_shared<std::string>("s")));
    EXPECT_EQ(registry.get<int>(), 7);
    EXPECT_EQ(registry.get<std::string>(), "s");
}

}  // namespace
}  // namespace orbitdesk::platform
