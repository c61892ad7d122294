#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <tuple>

#include "../platform/fake_app.hpp"
#include "../support/log_capture.hpp"
#include "commands/command_table.hpp"
#include "commands/shell_commands.hpp"

namespace orbitdesk::commands {
namespace {

using json = nlohmann::json;
using testing::FakeWindow;
using testing::LogCapture;

struct Answer {
    bool settled = false;
    bool settled_in_dispatch = false;
    bool ok = false;
    std::string payload;
};

// Sends one request through the table and collects its answer (synchronous commands only).
struct Harness {
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    platform::AppHandle app = testing::make_fake_app(
        window, {"/opt/orbitdesk/orbitdesk-edge", "--flag", "orbitdeskedge://auth/apikey/k"});
    CommandTable table;
    std::map<std::string, std::string> environment;

    Harness() {
        add_shell_commands(table, [this](std::string_view name) -> std::optional<std::string> {
            auto found = environment.find(std::string(name));
            if (found == environment.end()) return std::nullopt;
            return found->second;
        });
    }

    std::pair<bool, std::shared_ptr<Answer>> send(const std::string& command, json args = json::object(),
                                                  std::shared_ptr<platform::Window> from = nullptr) {
        auto answer = std::make_shared<Answer>();
        platform::Reply reply([answer](bool ok, std::string payload) {
            answer->settled = true;
            answer->ok = ok;
            answer->payload = std::move(payload);
        });
        platform::CommandRequest request{command, std::move(args), reply, from ? from : window, app};
        bool taken = table.dispatch(request);
        answer->settled_in_dispatch = answer->settled;
        return {taken, answer};
    }
};

TEST(Dispatcher, NamesAreMatchedByteForByte) {
    Harness harness;
    for (const char* name : {"Get_Websocket_Port", "GET_WEBSOCKET_PORT", "get_websocket_port ",
                             "get_websocket", "get_saved_window_size", "start_websocket_sidecar", ""}) {
        auto [taken, answer] = harness.send(name);
        EXPECT_FALSE(taken) << name;
        EXPECT_FALSE(answer->settled_in_dispatch)
            << "a declined request is left to the shell to reject: " << name;
    }
    EXPECT_TRUE(harness.send("get_websocket_port").first);
}

TEST(Dispatcher, WebsocketPortIsFixedAndSilent) {
    Harness harness;
    LogCapture log;
    auto [taken, answer] = harness.send("get_websocket_port", {{"ignored", 1}});
    ASSERT_TRUE(taken);
    ASSERT_TRUE(answer->settled_in_dispatch) << "main-thread commands answer before dispatch returns";
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->payload, "9528");
    EXPECT_TRUE(log.messages().empty());
}

TEST(Dispatcher, GetEnvVarAnswersValueEmptyOrNullWithItsLogLines) {
    struct Case {
        std::optional<std::string> value;
        std::string answer;
        std::string second_line;
    };
    const std::vector<Case> cases{
        {"api.example.test", R"("api.example.test")",
         "Environment variable ORBITDESK_HOST = api.example.test"},
        {"", R"("")", "Environment variable ORBITDESK_HOST = "},
        {std::nullopt, "null", "Environment variable ORBITDESK_HOST not found"},
        {std::string("\xff\xfe bad"), "null", "Environment variable ORBITDESK_HOST not found"},
    };
    for (const Case& c : cases) {
        Harness harness;
        if (c.value) harness.environment["ORBITDESK_HOST"] = *c.value;
        LogCapture log;
        auto [taken, answer] = harness.send("get_env_var", {{"name", "ORBITDESK_HOST"}, {"extra", true}});
        ASSERT_TRUE(taken);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->payload, c.answer);
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"Getting environment variable: ORBITDESK_HOST", c.second_line}));
    }
}

TEST(Dispatcher, ArgumentErrorsAreRejectedBeforeTheBodyAndWithoutLogging) {
    for (json args : {json::object(), json{{"name", 42}}, json{{"name", nullptr}}, json{{"Name", "HOME"}}}) {
        Harness harness;
        LogCapture log;
        auto [taken, answer] = harness.send("get_env_var", args);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(answer->settled);
        EXPECT_FALSE(answer->ok) << args;
        EXPECT_NE(answer->payload.find("get_env_var"), std::string::npos) << answer->payload;
        EXPECT_NE(answer->payload.find("name"), std::string::npos) << answer->payload;
        EXPECT_TRUE(log.messages().empty()) << log.text();
    }
}

TEST(Dispatcher, CliArgsAreTheLaunchArgumentsInOrderUnfiltered) {
    Harness harness;
    LogCapture log;
    auto [taken, answer] = harness.send("get_cli_args");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(json::parse(answer->payload),
              (json{"/opt/orbitdesk/orbitdesk-edge", "--flag", "orbitdeskedge://auth/apikey/k"}));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Retrieving command-line arguments"});
}

TEST(Dispatcher, CliArgsThatAreNotUtf8ArriveWithReplacementCharacters) {
    Harness harness;
    harness.app = testing::make_fake_app(harness.window, {"/opt/app\xFF",
                                                          "orbitdeskedge://auth/apikey/k\xC0"
                                                          "ey",
                                                          ""});
    auto [taken, answer] = harness.send("get_cli_args");
    ASSERT_TRUE(taken);
    ASSERT_TRUE(answer->ok) << answer->payload;
    EXPECT_EQ(json::parse(answer->payload),
              (json{"/opt/app\uFFFD", "orbitdeskedge://auth/apikey/k\uFFFDey", ""}));
}

TEST(Dispatcher, WorkingDirectoryIsAnsweredAndLogged) {
    Harness harness;
    LogCapture log;
    auto [taken, answer] = harness.send("get_current_working_directory");
    ASSERT_TRUE(taken);
    EXPECT_TRUE(answer->ok);
    std::string expected = std::filesystem::current_path().string();
    EXPECT_EQ(json::parse(answer->payload), expected);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Getting current working directory",
                                                        "Current working directory: " + expected}));
}

TEST(Dispatcher, DevtoolsOpenOnTheCallingWindowOnlyWhenItHasAWebview) {
    Harness harness;
    {
        LogCapture log;
        auto [taken, answer] = harness.send("open_devtools");
        ASSERT_TRUE(taken);
        EXPECT_TRUE(answer->ok);
        EXPECT_EQ(answer->payload, "null");
        EXPECT_EQ(harness.window->calls, std::vector<std::string>{"open_devtools"});
        EXPECT_EQ(log.messages(), std::vector<std::string>{"Opening devtools on the left side"});
    }
    auto bare = std::make_shared<FakeWindow>("main", false);
    LogCapture log;
    auto [taken, answer] = harness.send("open_devtools", json::object(), bare);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(bare->calls.empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST(Dispatcher, ChooseFolderAsksTheCallingWindowAndAnswersThePathOrNull) {
    const struct {
        const char* name;
        json args;
        std::optional<std::string> picked;
        bool chooser_fails;
        bool ok;
        std::string payload;
        std::string asked;
    } cases[] = {
        {"picked with a title",
         {{"title", "Workspace"}},
         "/home/ada/project",
         false,
         true,
         "\"/home/ada/project\"",
         "choose_folder:Workspace"},
        {"cancelled", json::object(), std::nullopt, false, true, "null", "choose_folder:Choose a folder"},
        {"title not a string",
         {{"title", 7}},
         "/srv/a b",
         false,
         true,
         "\"/srv/a b\"",
         "choose_folder:Choose a folder"},
        {"name not UTF-8", json::object(), std::string("/tmp/\xff"), false, false,
         "the chosen folder's name is not UTF-8", "choose_folder:Choose a folder"},
        {"chooser fails", json::object(), std::nullopt, true, false, "no chooser",
         "choose_folder:Choose a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.window->chosen_folder = c.picked;
        harness.window->fail_chooser = c.chooser_fails;
        auto [taken, answer] = harness.send("choose_folder", c.args);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(answer->settled_in_dispatch);
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(answer->payload, c.payload);
        EXPECT_EQ(harness.window->calls, std::vector<std::string>{c.asked});
    }
    // Only a window with a page may ask: nothing is shown for any other.
    Harness harness;
    auto bare = std::make_shared<FakeWindow>("main", false);
    auto [taken, answer] = harness.send("choose_folder", json::object(), bare);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(bare->calls.empty());
}

TEST(Dispatcher, AsyncCommandsRunOnAWorkerAndAnswerLater) {
    Harness harness;
    std::promise<std::thread::id> ran_on;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    harness.table.add({.name = "slow_start",
                       .body =
                           [&ran_on, released](const CommandCall&) {
                               ran_on.set_value(std::this_thread::get_id());
                               released.wait();
                               return Result<CommandValue>::success(9528);
                           },
                       .runs_on = RunsOn::async_runtime});

    std::promise<std::pair<bool, std::string>> settled;
    platform::Reply reply([&settled](bool ok, std::string payload) { settled.set_value({ok, payload}); });
    platform::CommandRequest request{"slow_start", json::object(), reply, harness.window, harness.app};
    ASSERT_TRUE(harness.table.dispatch(request));
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    auto outcome = settled.get_future();
    EXPECT_EQ(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the dispatcher must not wait for an async command";
    release.set_value();
    EXPECT_EQ(outcome.get(), (std::pair<bool, std::string>{true, "9528"}));
}

// A prepare step asks the window on the dispatching (main) thread; the body runs on a worker with
// what the step answered and never sees the window.
TEST(Dispatcher, APrepareStepRunsInTheDispatcherAndHandsItsValueToTheWorker) {
    Harness harness;
    const std::thread::id main_thread = std::this_thread::get_id();
    std::thread::id prepared_on;
    std::promise<std::tuple<std::thread::id, CommandValue, bool>> body_saw;
    harness.table.add(
        {.name = "save_geometry",
         .body =
             [&body_saw](const CommandCall& call) {
                 body_saw.set_value({std::this_thread::get_id(), *call.prepared, call.window != nullptr});
                 return Result<CommandValue>::success(nullptr);
             },
         .needs_window = true,
         .runs_on = RunsOn::async_runtime,
         .prepare =
             [&prepared_on](const CommandCall& call) {
                 prepared_on = std::this_thread::get_id();
                 CommandValue taken;
                 taken["width"] = call.window->inner_size().value().width;
                 return Result<CommandValue>::success(taken);
             }});
    std::promise<std::pair<bool, std::string>> settled;
    platform::Reply reply([&settled](bool ok, std::string payload) { settled.set_value({ok, payload}); });
    platform::CommandRequest request{"save_geometry", json::object(), reply, harness.window, harness.app};
    ASSERT_TRUE(harness.table.dispatch(request));
    EXPECT_EQ(prepared_on, main_thread);
    auto [body_thread, prepared, body_had_window] = body_saw.get_future().get();
    EXPECT_NE(body_thread, main_thread);
    EXPECT_EQ(prepared, (CommandValue{{"width", 1600}}));
    EXPECT_FALSE(body_had_window);
    EXPECT_EQ(settled.get_future().get(), (std::pair<bool, std::string>{true, "null"}));
}

TEST(Dispatcher, AFailedPrepareStepIsTheAnswerAndTheBodyNeverRuns) {
    Harness harness;
    std::atomic<bool> body_ran{false};
    harness.table.add({.name = "save_geometry",
                       .body =
                           [&body_ran](const CommandCall&) {
                               body_ran = true;
                               return Result<CommandValue>::success(nullptr);
                           },
                       .runs_on = RunsOn::async_runtime,
                       .prepare = [](const CommandCall&) -> Result<CommandValue> {
                           throw std::runtime_error("window is gone");
                       }});
    auto [taken, answer] = harness.send("save_geometry");
    EXPECT_TRUE(taken);
    EXPECT_TRUE(answer->settled_in_dispatch);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, "window is gone");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a wrongly spawned body shows up
    EXPECT_FALSE(body_ran);
}

TEST(Dispatcher, FailuresAndEscapingExceptionsBecomeTextRejections) {
    Harness harness;
    harness.table.add({.name = "fails", .body = [](const CommandCall&) {
                           return Result<CommandValue>::failure("disk full");
                       }});
    harness.table.add({.name = "throws", .body = [](const CommandCall&) -> Result<CommandValue> {
                           throw std::runtime_error("boom");
                       }});
    auto [taken, failed] = harness.send("fails");
    EXPECT_FALSE(failed->ok);
    EXPECT_EQ(failed->payload, "disk full");
    auto [taken2, thrown] = harness.send("throws");
    EXPECT_FALSE(thrown->ok);
    EXPECT_EQ(thrown->payload, "boom");
}

TEST(Dispatcher, ACommandNameCanBeRegisteredOnlyOnce) {
    Harness harness;
    EXPECT_THROW(harness.table.add(
                     {.name = "get_cli_args",
                      .body = [](const CommandCall&) { return Result<CommandValue>::success(nullptr); }}),
                 std::logic_error);
}

}  // namespace
}  // namespace orbitdesk::commands
