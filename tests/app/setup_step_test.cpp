#include "app/setup_step.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "../platform/fake_app.hpp"
#include "../support/log_capture.hpp"
#include "../support/temp_dir.hpp"
#include "app/big_stack_thread.hpp"
#include "app/facilities.hpp"

namespace orbitdesk::app {
namespace {

using testing::FakeWindow;
using testing::LogCapture;

struct Recorder {
    std::vector<std::string> steps;
    LoggingInstaller install = [this](const platform::AppHandle&) {
        steps.push_back("install logging");
        return ok_status();
    };
};

ShellHooks recording_hooks(Recorder& recorder, Result<window_state::WindowState> saved) {
    ShellHooks hooks;
    hooks.log_launch_arguments = [&recorder](const platform::AppHandle&) {
        recorder.steps.push_back("launch args");
    };
    hooks.get_saved_window_size = [&recorder, saved](const platform::AppHandle&) {
        recorder.steps.push_back("saved size");
        return saved;
    };
    hooks.stop_websocket_sidecar = [&recorder](const platform::AppHandle&) {
        recorder.steps.push_back("stop");
    };
    return hooks;
}

const window_state::WindowState kSaved{1000, 800, 40, 30};

TEST(SetupStep, RunsItsStepsInOrderAndRestoresTheSavedGeometry) {
    auto window = std::make_shared<FakeWindow>();
    Recorder recorder;
    LogCapture log;
    Status status = run_setup_step(
        testing::make_fake_app(window),
        recording_hooks(recorder, Result<window_state::WindowState>::success(kSaved)), recorder.install);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"install logging", "launch args", "saved size"}));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Logging initialised"});
    EXPECT_EQ(window->calls, (std::vector<std::string>{"set_inner_size", "set_outer_position"}));
    EXPECT_EQ(window->size_.width, 1000u);
    EXPECT_EQ(window->size_.height, 800u);
    EXPECT_EQ(window->position_.x, 40);
    EXPECT_EQ(window->position_.y, 30);
}

TEST(SetupStep, PositionIsStillSetWhenTheSizeIsRefused) {
    auto window = std::make_shared<FakeWindow>();
    window->fail_size = true;
    Recorder recorder;
    ASSERT_TRUE(run_setup_step(testing::make_fake_app(window),
                               recording_hooks(recorder, Result<window_state::WindowState>::success(kSaved)),
                               recorder.install)
                    .ok());
    EXPECT_EQ(window->calls, (std::vector<std::string>{"set_inner_size", "set_outer_position"}));
    EXPECT_EQ(window->position_.x, 40);
}

TEST(SetupStep, AnUnreadableGeometryKeepsTheConfiguredOne) {
    auto window = std::make_shared<FakeWindow>();
    Recorder recorder;
    LogCapture log;
    ASSERT_TRUE(run_setup_step(testing::make_fake_app(window),
                               recording_hooks(recorder, Result<window_state::WindowState>::failure(
                                                             "expected value at line 1")),
                               recorder.install)
                    .ok());
    EXPECT_TRUE(window->calls.empty());
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Logging initialised"});
    EXPECT_EQ(window->handler_count(), 1u) << "the close handler is attached all the same";
}

TEST(SetupStep, FailingLoggingStopsSetUpBeforeAnythingElse) {
    auto window = std::make_shared<FakeWindow>();
    Recorder recorder;
    LoggingInstaller broken = [](const platform::AppHandle&) {
        return Status::failure("read-only file system");
    };
    Status status =
        run_setup_step(testing::make_fake_app(window),
                       recording_hooks(recorder, Result<window_state::WindowState>::success(kSaved)), broken);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "read-only file system");
    EXPECT_TRUE(recorder.steps.empty());
    EXPECT_EQ(window->handler_count(), 0u);
}

TEST(SetupStep, WithoutAMainWindowNothingIsRestoredOrAttached) {
    auto other = std::make_shared<FakeWindow>("settings");
    Recorder recorder;
    ASSERT_TRUE(run_setup_step(testing::make_fake_app(other),
                               recording_hooks(recorder, Result<window_state::WindowState>::success(kSaved)),
                               recorder.install)
                    .ok());
    EXPECT_EQ(recorder.steps, (std::vector<std::string>{"install logging", "launch args"}));
    EXPECT_EQ(other->handler_count(), 0u);
}

TEST(CloseHandler, ACloseRequestLogsThenStopsTheSidecarSynchronously) {
    auto window = std::make_shared<FakeWindow>();
    Recorder recorder;
    ASSERT_TRUE(run_setup_step(testing::make_fake_app(window),
                               recording_hooks(recorder, Result<window_state::WindowState>::success(kSaved)),
                               recorder.install)
                    .ok());
    recorder.steps.clear();
    LogCapture log;
    window->emit(platform::WindowEventKind::destroyed);
    EXPECT_TRUE(recorder.steps.empty()) << "only a close request stops the sidecar";
    EXPECT_TRUE(log.messages().empty());

    window->emit(platform::WindowEventKind::close_requested);
    EXPECT_EQ(recorder.steps, std::vector<std::string>{"stop"});
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Window close requested, cleaning up WebSocket sidecar"});
}

TEST(ConfigurationThread, RunsTheWorkOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    Status status = run_on_thread_with_stack(kConfigThreadStackSize, [&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        other_thread = !pthread_equal(caller, pthread_self());
        // Touch most of the stack: this would overflow a small default thread stack.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 1;
    });
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack_size, std::size_t{8388608});
}

TEST(ConfigurationThread, AnImpossibleStackIsReportedNotIgnored) {
    bool ran = false;
    Status status = run_on_thread_with_stack(1, [&ran] { ran = true; });
    EXPECT_FALSE(status.ok());
    EXPECT_FALSE(ran);
}

TEST(OsInfoFacility, PlacesLinuxAndTheMachineInThePage) {
    platform::PageContributions page;
    ASSERT_TRUE(make_os_info_facility()->initialise(testing::make_fake_app(), page).ok());
    ASSERT_TRUE(page.os_info.has_value());
    EXPECT_EQ(page.os_info->platform, "linux");
    EXPECT_EQ(page.os_info->arch, current_os_info().arch);
    EXPECT_FALSE(page.os_info->version.empty());
}

TEST(DeepLinkFacility, HandsItsSettingsToTheRegistrationBody) {
    nlohmann::json seen;
    auto facility =
        make_deep_link_facility({{"schemes", {"orbitdeskedge"}}},
                                [&seen](const nlohmann::json& settings, const platform::AppHandle&) {
                                    seen = settings;
                                    return Status::failure("desktop database locked");
                                });
    platform::PageContributions page;
    Status status = facility->initialise(testing::make_fake_app(), page);
    EXPECT_EQ(seen["schemes"][0], "orbitdeskedge");
    EXPECT_FALSE(status.ok());
}

// The real installer: without a log folder, start-up stops with the resolver's text (the caller
// ends the process with it) and no log file appears under the working directory.
TEST(ShellLogging, AnUnresolvedLogFolderIsTheInstallersError) {
    const std::string error =
        "cannot determine the home directory: HOME is empty and XDG_DATA_HOME is not an absolute path";
    auto parts = std::make_shared<platform::AppHandle::Parts>();
    parts->identity = {"OrbitDesk Zive", "com.orbitdesk.edge", "0.0.0", "orbitdesk-edge"};
    parts->paths.log_dir = platform::AppFolder::failure(error);
    const test::TempDir cwd;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    const Status installed = install_shell_logging(platform::AppHandle(parts));
    std::filesystem::current_path(previous);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "cannot find the log directory: " + error);
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

}  // namespace
}  // namespace orbitdesk::app
