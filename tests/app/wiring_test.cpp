#include "app/wiring.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "../platform/fake_app.hpp"
#include "../support/log_capture.hpp"
#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"

namespace orbitdesk::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FakeWindow;
using testing::LogCapture;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An application handle with the wired state and the folders the shell would have resolved.
platform::AppHandle app_with_folders(std::shared_ptr<FakeWindow> window, platform::AppFolder config_dir) {
    const platform::AppHandle fake = testing::make_fake_app(window);
    platform::AppBuilder builder;
    manage_wired_state(builder);
    auto parts = std::make_shared<platform::AppHandle::Parts>();
    parts->identity = fake.identity();
    parts->launch_args = fake.launch_args();
    parts->state = builder.take().state;
    parts->runtime = &fake.runtime();
    parts->find_window = [fake](std::string_view label) { return fake.window(label); };
    parts->post_to_main_thread = [](std::function<void()> task) { task(); };
    parts->paths.config_dir = std::move(config_dir);
    return platform::AppHandle(parts);
}

struct Answer {
    bool ok = false;
    std::string payload;
};

// Sends one command and waits for its answer (the save answers from a worker).
Answer send(const commands::CommandTable& table, const platform::AppHandle& app,
            std::shared_ptr<platform::Window> window, const std::string& command) {
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = answered->get_future();
    platform::Reply reply([answered](bool ok, std::string payload) {
        answered->set_value(Answer{ok, std::move(payload)});
    });
    platform::CommandRequest request{command, json::object(), reply, std::move(window), app};
    EXPECT_TRUE(table.dispatch(request)) << command;
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << command << " did not answer";
        return Answer{false, "no answer"};
    }
    return answer.get();
}

// Without a home folder the window-state read and save answer the resolver's own text, and nothing
// is written, neither in the working directory nor anywhere else.
TEST(WiredWindowState, AnUnresolvedConfigFolderIsTheErrorOfReadAndSave) {
    const std::string error =
        "cannot determine the home directory: HOME is not set and XDG_CONFIG_HOME is not an absolute path";
    auto window = std::make_shared<FakeWindow>();
    platform::AppHandle app = app_with_folders(window, platform::AppFolder::failure(error));
    commands::CommandTable table;
    add_wired_commands(table);
    const test::TempDir cwd;
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    LogCapture log;

    const Answer read_answer = send(table, app, window, "get_saved_window_size");
    const Answer save_answer = send(table, app, window, "save_current_window_size");
    const Result<window_state::WindowState> restored = wired_hooks().get_saved_window_size(app);
    fs::current_path(previous);

    EXPECT_FALSE(read_answer.ok);
    EXPECT_EQ(read_answer.payload, error);
    EXPECT_FALSE(save_answer.ok);
    EXPECT_EQ(save_answer.payload, error);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), error);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Window state file path: unavailable (" + error + ")"),
              lines.end())
        << log.text();
}

TEST(WiredWindowState, AResolvedConfigFolderIsWhereTheGeometryIsSavedAndRead) {
    const test::TempDir temp;
    const fs::path config_dir = temp.path() / "config" / "com.orbitdesk.edge";
    auto window = std::make_shared<FakeWindow>();
    window->size_ = {1280, 720};
    window->position_ = {-40, 30};
    platform::AppHandle app = app_with_folders(window, platform::AppFolder::success(config_dir));
    commands::CommandTable table;
    add_wired_commands(table);

    ASSERT_TRUE(send(table, app, window, "save_current_window_size").ok);
    EXPECT_EQ(read(config_dir / "window_state.json"), R"({"width":1280,"height":720,"x":-40,"y":30})");
    const Answer answer = send(table, app, window, "get_saved_window_size");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(json::parse(answer.payload), json::parse(R"({"width":1280,"height":720,"x":-40,"y":30})"));
    EXPECT_EQ(wired_hooks().get_saved_window_size(app).value(),
              (window_state::WindowState{1280, 720, -40, 30}));
}

// The launch-argument lines come from the arguments the shell was given, as text, with keys cut.
TEST(WiredLaunchArguments, LogsTheAppsArgumentsAsTextWithoutTheKey) {
    const std::string key = "0123456789abcdef-secret";
    platform::AppHandle app =
        testing::make_fake_app(nullptr, {"/opt/app\xFF", "orbitdeskedge://auth/apikey/" + key});
    LogCapture log;
    wired_hooks().log_launch_arguments(app);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "🔍 CLI ARGS: [\"/opt/app\uFFFD\", \"orbitdeskedge://auth/apikey/01234567...\"]",
                  "🔑 API KEY DETECTED: 01234567...",
                  "🔗 Deep link processing will be handled by frontend via CLI args"}));
    EXPECT_EQ(log.text().find(key.substr(0, 9)), std::string::npos) << log.text();
}

class WiredDeepLinks : public ::testing::Test {
protected:
    Status run(const std::string& settings) {
        return wired_hooks().register_deep_links(json::parse(settings), testing::make_fake_app());
    }
    fs::path entry_path(const std::string& scheme) const {
        return root_ / "data" / "applications" / (scheme + "-handler.desktop");
    }

    test::TempDir temp_;
    const fs::path root_ = temp_.path();
    test::ScopedEnv home_{"HOME", (root_ / "home").string()};
    test::ScopedEnv data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
    test::ScopedEnv config_home_{"XDG_CONFIG_HOME", (root_ / "config").string()};
    test::ScopedEnv appimage_{"APPIMAGE", std::nullopt};
};

TEST_F(WiredDeepLinks, RegistersEachListedSchemeAndLogsTheOnesThatFail) {
    LogCapture log;
    ASSERT_TRUE(run(R"({"schemes":["orbitdeskedge",7,"Bad Scheme","orbitdeskedge-beta"],)"
                    R"("linux":{"register":true},"macOS":{"register":false}})")
                    .ok());
    EXPECT_TRUE(fs::exists(entry_path("orbitdeskedge")));
    EXPECT_TRUE(fs::exists(entry_path("orbitdeskedge-beta")));
    const std::string defaults = read(root_ / "config" / "mimeapps.list");
    EXPECT_NE(defaults.find("x-scheme-handler/orbitdeskedge=orbitdeskedge-handler.desktop"),
              std::string::npos)
        << defaults;
    EXPECT_NE(defaults.find("x-scheme-handler/orbitdeskedge-beta=orbitdeskedge-beta-handler.desktop"),
              std::string::npos)
        << defaults;
    EXPECT_EQ(
        log.messages(),
        (std::vector<std::string>{
            "Registered orbitdeskedge-handler.desktop as the handler of orbitdeskedge:// links",
            "Failed to register the Bad Scheme:// URL scheme: invalid URL scheme: Bad Scheme",
            "Registered orbitdeskedge-beta-handler.desktop as the handler of orbitdeskedge-beta:// links"}));
}

TEST_F(WiredDeepLinks, WithoutLinuxRegistrationNothingIsWritten) {
    LogCapture log;
    for (const char* settings : {R"({"schemes":["orbitdeskedge"],"linux":{"register":false}})",
                                 R"({"schemes":["orbitdeskedge"],"macOS":{"register":true}})",
                                 R"({"schemes":["orbitdeskedge"],"linux":{"register":"true"}})",
                                 R"({"schemes":["orbitdeskedge"],"linux":true})"}) {
        EXPECT_TRUE(run(settings).ok()) << settings;
    }
    EXPECT_FALSE(fs::exists(root_ / "data"));
    EXPECT_FALSE(fs::exists(root_ / "config"));
    EXPECT_TRUE(log.messages().empty()) << log.text();
}

TEST_F(WiredDeepLinks, WithoutAHomeFolderTheFailureIsLoggedAndStartUpGoesOn) {
    const test::ScopedEnv empty_home("HOME", "");
    const test::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
    const test::TempDir cwd;
    const fs::path previous = fs::current_path();
    fs::current_path(cwd.path());
    LogCapture log;
    const Status status = run(R"({"schemes":["orbitdeskedge"],"linux":{"register":true}})");
    fs::current_path(previous);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(log.messages(), std::vector<std::string>{
                                  "Failed to register the orbitdeskedge:// URL scheme: cannot determine the "
                                  "home directory: HOME is empty and XDG_DATA_HOME is not an absolute path"});
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

}  // namespace
}  // namespace orbitdesk::app
