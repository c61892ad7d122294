#include "platform/bridge_receive.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../platform/fake_app.hpp"
#include "platform/context_menu_policy.hpp"
#include "platform/origin_policy.hpp"

namespace orbitdesk::platform {
namespace {

using json = nlohmann::json;

TEST(BridgeReceiveDecision, OnlyPagesOfTheAppsOwnOriginMayDriveTheShell) {
    struct Case {
        const char* shown;
        bool accepted;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"orbitdesk://localhost/index.html", true},
             {"orbitdesk://localhost/", true},
             {"orbitdesk://localhost", true},
             {"orbitdesk://localhost/index.html?view=logs#end", true},
             {"", false},  // the view shows nothing yet
             {"about:blank", false},
             {"https://example.com/", false},
             {"http://localhost:1420/", false},
             {"orbitdesk://localhost.example.com/index.html", false},
             {"orbitdesk://localhost:9528/index.html", false},
             {"orbitdesk://evil/index.html", false},
             {"blob:orbitdesk://localhost/6f1d-42", false},
             {"data:text/html,orbitdesk://localhost/", false},
         }) {
        EXPECT_EQ(bridge_accepts_message(c.shown), c.accepted) << c.shown;
    }
}

// The receive path with a fake window: what reached the commands and the built-in operations, and
// the one answer the page got.
class BridgeReceive : public ::testing::Test {
protected:
    std::shared_ptr<testing::FakeWindow> window = std::make_shared<testing::FakeWindow>("main");
    AppHandle app = testing::make_fake_app(window);
    std::vector<std::string> dispatched;
    BuiltinOperations builtins{{"window.set_title", [this](const json& args, const AppHandle&, Window& w) {
                                    dispatched.push_back("builtin window.set_title");
                                    w.set_title(args.at("title").get<std::string>());
                                    return Result<json>::success(nullptr);
                                }}};
    CommandHandler commands = [this](CommandRequest& request) {
        dispatched.push_back("command " + request.command);
        if (request.command != "get_cli_args") return false;
        request.reply.resolve(json::array({"/opt/orbitdesk/orbitdesk-edge"}));
        return true;
    };
    PagePermissions permissions{{PageGrant{{"main"}, {"window.set_title"}}}};
    DownloadOutcomes downloads;

    struct Answer {
        bool settled = false;
        bool ok = false;
        std::string payload;
    };

    Answer post(std::string_view shown, std::optional<std::string_view> text) {
        Answer answer;
        Reply reply([&answer](bool ok, std::string payload) { answer = {true, ok, std::move(payload)}; });
        receive_page_message(shown, text, window, {builtins, commands, permissions, downloads, app}, reply);
        return answer;
    }
};

TEST_F(BridgeReceive, AMessageWhileTheViewShowsAnotherOriginIsRefusedBeforeAnyDispatch) {
    for (const char* shown :
         {"https://example.com/", "", "about:blank", "orbitdesk://localhost.evil.test/"}) {
        for (const char* text :
             {R"({"kind":"command","name":"get_cli_args"})",
              R"({"kind":"builtin","name":"window.set_title","args":{"title":"Hijacked"}})"}) {
            const Answer answer = post(shown, text);
            EXPECT_TRUE(answer.settled) << shown;
            EXPECT_FALSE(answer.ok) << shown;
            EXPECT_EQ(answer.payload, "messages are accepted only from the application's own pages");
        }
    }
    EXPECT_TRUE(dispatched.empty()) << dispatched.front();
    EXPECT_EQ(window->title(), "OrbitDesk Zive");
}

TEST_F(BridgeReceive, TheAppsOwnPagesReachCommandsAndGrantedOperations) {
    const char* shown = "orbitdesk://localhost/index.html";
    const Answer command = post(shown, R"({"kind":"command","name":"get_cli_args"})");
    EXPECT_TRUE(command.ok);
    EXPECT_EQ(command.payload, R"(["/opt/orbitdesk/orbitdesk-edge"])");

    const Answer builtin =
        post(shown, R"({"kind":"builtin","name":"window.set_title","args":{"title":"Renamed"}})");
    EXPECT_TRUE(builtin.ok) << builtin.payload;
    EXPECT_EQ(window->title(), "Renamed");

    const Answer unknown = post(shown, R"({"kind":"command","name":"format_disk"})");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.payload, "command format_disk not found");

    EXPECT_EQ(dispatched, (std::vector<std::string>{"command get_cli_args", "builtin window.set_title",
                                                    "command format_disk"}));
}

TEST_F(BridgeReceive, MalformedMessagesFromTheAppAreRejectedWithoutDispatch) {
    const char* shown = "orbitdesk://localhost/index.html";
    for (const std::optional<std::string_view> text :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"not json"},
          std::optional<std::string_view>{R"({"kind":"other","name":"get_cli_args"})"}}) {
        const Answer answer = post(shown, text);
        EXPECT_TRUE(answer.settled);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, "malformed message from the page");
    }
    EXPECT_TRUE(dispatched.empty());
}

TEST(ContextMenu, OnlyEditingEntriesInTextFields) {
    using enum MenuAction;
    const std::vector<MenuAction> editable{other, cut, copy, paste, other, select_all, other};
    EXPECT_EQ(offered_menu_entries(editable, true), (std::vector<std::size_t>{1, 2, 3, 5}));
    EXPECT_TRUE(offered_menu_entries(editable, false).empty());

    // A page menu (Back, Reload, Inspect Element) and a selection's Copy outside a field: no menu.
    const std::vector<MenuAction> page{other, other, other};
    EXPECT_TRUE(offered_menu_entries(page, true).empty());
    EXPECT_TRUE(offered_menu_entries(std::vector<MenuAction>{copy, other}, false).empty());
}

}  // namespace
}  // namespace orbitdesk::platform
