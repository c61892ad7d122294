#include "sidecar/start_websocket_sidecar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>

#include "sidecar_port_fixture.hpp"

namespace orbitdesk::sidecar {
namespace {

using test::SidecarPortTest;
using Lines = std::vector<std::string>;

const std::string kCalled = "info|start_websocket_sidecar called";

TEST_F(SidecarPortTest, LaunchesThePackagedExecutableAndRecordsItOnceReady) {
    install_packaged_sidecar();
    install_script();

    const auto port = start(locations());

    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(port.value(), 9528);
    EXPECT_TRUE(state.lock()->has_value());
    EXPECT_TRUE(is_port_in_use(kSidecarPort));
    EXPECT_EQ(
        log.lines(),
        (Lines{kCalled,
               "info|Running in sidecar executable mode (is_dev_mode: false, force_python: false, "
               "force_production: false)",
               "info|Using sidecar executable: orbitdesk-edge-sidecar",
               "info|Sidecar command created successfully",
               "info|Waiting for sidecar to be ready on port 9528...", "info|Sidecar is ready on port 9528",
               "info|WebSocket sidecar started and ready on port 9528"}));

    ASSERT_TRUE(relayed.wait_for_prefix("Py stderr: "));
    const auto lines = relayed.lines();
    for (const std::string expected :
         {"Py stdout: argv0=orbitdesk-edge-sidecar\n", "Py stdout: args=--port 9528\n",
          "Py stdout: env=PYTHONIOENCODING:utf-8,PYTHONUTF8:1\n", "Py stdout: windows line\n",
          "Py stdout: bad \xEF\xBF\xBD byte\n", "Py stderr: something on stderr\n"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}

std::string read_command_line(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Each launch gets a token of its own, handed over only in the child's environment: never on its
// command line (which other users can read), in the shell's own environment or in the log.
TEST_F(SidecarPortTest, EachLaunchHandsItsChildAFreshTokenOnlyThroughTheEnvironment) {
    install_packaged_sidecar();
    std::vector<std::string> tokens;
    for (int launch = 0; launch < 2; ++launch) {
        const auto port = start(locations());
        ASSERT_TRUE(port) << port.error();
        const auto token = recorded_launch_token(state);
        ASSERT_TRUE(token);
        EXPECT_THAT(*token, ::testing::MatchesRegex("[0-9a-f]{64}"));
        ASSERT_TRUE(relayed.wait_for_prefix("Py stdout: token=" + *token + "\n"));
        const pid_t pid = relayed_pids().back();
        const std::string command_line = read_command_line(pid);
        EXPECT_NE(command_line.find("--port"), std::string::npos);
        EXPECT_EQ(command_line.find(*token), std::string::npos);
        EXPECT_EQ(std::getenv("ORBITDESK_AGENT_TOKEN"), nullptr);
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(*token), std::string::npos) << line;
        tokens.push_back(*token);

        state.lock()->reset();  // the drop kills the child
        ASSERT_TRUE(test::vanished_within(pid, std::chrono::seconds(5)));
        EXPECT_EQ(recorded_launch_token(state), std::nullopt);
    }
    EXPECT_NE(tokens[0], tokens[1]);
}

struct ModeCase {
    std::string name;
    std::optional<std::string> force_python;
    std::optional<std::string> force_production;
    std::string argv0;
    std::string mode_line;
};

class SidecarModeTest : public SidecarPortTest, public ::testing::WithParamInterface<ModeCase> {};

// Only the exact text "1" switches; the production switch shows in the log line and nothing else.
TEST_P(SidecarModeTest, ChoosesTheFormFromTheSwitches) {
    const auto& mode = GetParam();
    install_packaged_sidecar();
    install_script();
    test::ScopedEnv python("ORBITDESK_FORCE_PYTHON", mode.force_python);
    test::ScopedEnv production("ORBITDESK_FORCE_PRODUCTION", mode.force_production);

    const auto port = start(locations());

    ASSERT_TRUE(port) << port.error();
    EXPECT_TRUE(log.contains("info|" + mode.mode_line));
    EXPECT_TRUE(relayed.wait_for_prefix("Py stdout: argv0=" + mode.argv0 + "\n"));
    EXPECT_TRUE(relayed.wait_for_prefix("Py stdout: args=--port 9528\n"));
    if (mode.argv0 == "ws_sidecar.py") {
        EXPECT_TRUE(log.contains("info|Using Python script at: \"" + script_path().string() + "\""));
        EXPECT_FALSE(log.contains("info|Sidecar command created successfully"));
    }
}

constexpr const char* kExecutableMode =
    "Running in sidecar executable mode (is_dev_mode: false, force_python: false, force_production: false)";

INSTANTIATE_TEST_SUITE_P(
    Switches, SidecarModeTest,
    ::testing::Values(ModeCase{"ForcePythonOne", "1", std::nullopt, "ws_sidecar.py",
                               "Running in Python script mode (is_dev_mode: false, force_python: true, "
                               "force_production: false)"},
                      ModeCase{"ForcePythonTrue", "true", std::nullopt, "orbitdesk-edge-sidecar",
                               kExecutableMode},
                      ModeCase{"NearMissesOfOne", "1 ", "01", "orbitdesk-edge-sidecar", kExecutableMode},
                      ModeCase{"ForceProductionOne", std::nullopt, "1", "orbitdesk-edge-sidecar",
                               "Running in sidecar executable mode (is_dev_mode: false, force_python: false, "
                               "force_production: true)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SidecarPortTest, SecondStartAnswersAtOnceWhenASidecarIsRecorded) {
    install_packaged_sidecar();
    ASSERT_TRUE(start(locations()));
    const auto lines_before = log.lines().size();

    // No locations: anything past the early exit would fail.
    const auto port = start(SidecarLocations{});

    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(port.value(), 9528);
    const auto lines = log.lines();
    EXPECT_EQ(Lines(lines.begin() + static_cast<long>(lines_before), lines.end()),
              (Lines{kCalled, "info|WebSocket sidecar already running in this process"}));
    EXPECT_EQ(relayed_pids().size(), 1u);
}

const std::string kPortTaken = "The agent port 9528 is taken by another program";

// Another user's program on the port would receive the launch token and the user's key from
// the page: the start is rejected, nothing is launched and the page is not told the port.
TEST_F(SidecarPortTest, APortTakenByAnotherUserIsRejected) {
    test::HelperProcess foreign(test::fixture("listen.py"), {"9528"}, "listening", test::as_another_user());
    ASSERT_TRUE(foreign.ready());
    install_packaged_sidecar();

    const auto port = start(locations());

    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), kPortTaken);
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_FALSE(log.contains("info|Waiting for sidecar to be ready on port 9528..."));
    EXPECT_TRUE(relayed.lines().empty());
}

// The recorded agent died and another user took its port before the page reconnected.
TEST_F(SidecarPortTest, ARecordedSidecarWhosePortAnotherUserTookIsRejected) {
    install_packaged_sidecar();
    ASSERT_TRUE(start(locations()));
    const auto child = wait_for_relayed_pid();
    ASSERT_TRUE(child);
    ::kill(*child, SIGKILL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (is_port_in_use(kSidecarPort) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::HelperProcess foreign(test::fixture("listen.py"), {"9528"}, "listening", test::as_another_user());
    ASSERT_TRUE(foreign.ready());

    const auto port = start(SidecarLocations{});

    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), kPortTaken);
}

// Our child runs, yet what answers the port is another program (of this user even): the page
// would hand the child's token to it. The start is rejected and the useless child ended.
TEST_F(SidecarPortTest, AListenerOtherThanTheLaunchedChildIsRejectedAndTheChildEnded) {
    install_packaged_sidecar();
    test::ScopedEnv never_listen("FAKE_SIDECAR_LISTEN", std::string("0"));
    auto started = std::async(std::launch::async, [this] { return start(locations()); });
    const auto child = wait_for_relayed_pid();
    ASSERT_TRUE(child);
    test::HelperProcess other(test::fixture("listen.py"), {"9528"}, "listening");
    ASSERT_TRUE(other.ready());

    const auto port = started.get();

    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), kPortTaken);
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_EQ(recorded_launch_token(state), std::nullopt);
    EXPECT_TRUE(test::vanished_within(*child, std::chrono::seconds(5)));
}

TEST_F(SidecarPortTest, BusyPortCountsAsARunningSidecarAndStaysUnrecorded) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor other_listener(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), kSidecarPort));
    install_packaged_sidecar();

    const auto port = start(locations());

    ASSERT_TRUE(port) << port.error();
    EXPECT_EQ(port.value(), 9528);
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_EQ(recorded_launch_token(state), std::nullopt);
    EXPECT_EQ(log.lines(),
              (Lines{kCalled, "info|Port 9528 is already in use, assuming WebSocket sidecar is running"}));
    EXPECT_TRUE(relayed.lines().empty());
}

TEST_F(SidecarPortTest, FallsBackToPythonWhenThePackagedCommandCannotBeCreated) {
    install_script();

    const auto port = start(SidecarLocations{resource_dir(), std::nullopt});

    ASSERT_TRUE(port) << port.error();
    EXPECT_TRUE(state.lock()->has_value());
    EXPECT_TRUE(relayed.wait_for_prefix("Py stdout: argv0=ws_sidecar.py\n"));
    const auto lines = log.lines();
    const Lines expected_head{kCalled,
                              "info|Running in sidecar executable mode (is_dev_mode: false, force_python: "
                              "false, force_production: false)",
                              "info|Using sidecar executable: orbitdesk-edge-sidecar",
                              "error|Failed to create sidecar command: could not determine the directory of "
                              "the application's executable",
                              "info|Falling back to Python script at: \"" + script_path().string() + "\"",
                              "info|Waiting for sidecar to be ready on port 9528..."};
    ASSERT_GE(lines.size(), expected_head.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<long>(expected_head.size())), expected_head);
}

// Each failure answers its own text, logs no error of its own, records nothing and starts
// nothing: where a python3 or a sidecar is present it is a stand-in that records being run.
struct FailureCase {
    std::string name;
    bool force_python;
    bool resource_dir_known;
    bool exe_dir_known;
    bool python3_on_path;
    bool sidecar_present;
    std::string error_prefix;
};

class SidecarStartFailureTest : public SidecarPortTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SidecarStartFailureTest, FailsWithItsTextAndStartsNothing) {
    const auto& failure = GetParam();
    test::TempDir path_dir;
    const auto python3_marker = path_dir.path() / "python3";
    const auto sidecar_marker = exe_dir() / "orbitdesk-edge-sidecar";
    if (failure.python3_on_path) test::install_executable(test::fixture("marker_program.sh"), python3_marker);
    if (failure.sidecar_present) test::install_executable(test::fixture("marker_program.sh"), sidecar_marker);
    std::filesystem::create_directories(exe_dir());
    test::ScopedEnv path("PATH", path_dir.path().string());
    test::ScopedEnv python("ORBITDESK_FORCE_PYTHON",
                           failure.force_python ? std::optional<std::string>("1") : std::nullopt);
    const SidecarLocations where{failure.resource_dir_known ? std::optional(resource_dir()) : std::nullopt,
                                 failure.exe_dir_known ? std::optional(exe_dir()) : std::nullopt};

    const auto port = start(where);

    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().rfind(failure.error_prefix, 0), 0u) << port.error();
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_FALSE(log.contains("info|Waiting for sidecar to be ready on port 9528..."));
    EXPECT_FALSE(std::filesystem::exists(python3_marker.string() + "-was-run"));
    EXPECT_FALSE(std::filesystem::exists(sidecar_marker.string() + "-was-run"));
    for (const auto& line : log.lines()) {
        if (line.rfind("error|", 0) == 0) {
            EXPECT_NE(line.find("Failed to create sidecar command"), std::string::npos) << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SidecarStartFailureTest,
    ::testing::Values(
        // No fallback to Python once the packaged command exists, even if the file does not.
        FailureCase{"MissingExecutable", false, true, true, true, false, "Failed to spawn sidecar: "},
        FailureCase{"PythonScriptNotStartable", true, true, true, false, true,
                    "Failed to start Python script: python3: No such file or directory"},
        FailureCase{"FallbackNotStartable", false, true, false, false, false,
                    "Failed to start Python script fallback: python3: No such file or directory"},
        FailureCase{"NoResourceDirectory", false, false, true, true, true,
                    "Failed to resolve python script path"}),
    [](const auto& info) { return info.param.name; });

TEST_F(SidecarPortTest, MissingExecutableNamesTheSystemError) {
    std::filesystem::create_directories(exe_dir());
    const auto port = start(locations());
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "Failed to spawn sidecar: " + (exe_dir() / "orbitdesk-edge-sidecar").string() +
                                ": No such file or directory");
    EXPECT_FALSE(log.contains("info|Falling back to Python script at: \"" + script_path().string() + "\""));
}

// A second start while the first still waits for its child (a page reload) waits for the first
// and then finds its record: one child is launched, and it is the one recorded and serving.
TEST_F(SidecarPortTest, OverlappingStartsLaunchOneChildAndKeepItRunning) {
    install_packaged_sidecar();
    test::ScopedEnv slow("FAKE_SIDECAR_LISTEN_DELAY", std::string("0.5"));

    auto first = std::async(std::launch::async, [this] { return start(locations()); });
    ASSERT_TRUE(relayed.wait_for_prefix("Py stdout: pid="));
    auto second = std::async(std::launch::async, [this] { return start(locations()); });
    const auto first_port = first.get();
    const auto second_port = second.get();

    ASSERT_TRUE(first_port) << first_port.error();
    ASSERT_TRUE(second_port) << second_port.error();
    EXPECT_TRUE(log.contains("info|WebSocket sidecar already running in this process"));
    ASSERT_EQ(relayed_pids().size(), 1u) << "a rival child was launched";
    auto slot = state.lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_TRUE(test::process_exists(relayed_pids().front()));
    EXPECT_TRUE(is_port_in_use(kSidecarPort));
}

// Our child ended before the port answered, and the port is served by another program: the dead
// child is not recorded (its token would be useless to the page); the port counts as taken.
TEST_F(SidecarPortTest, AChildThatEndedBeforeReadinessIsNotRecorded) {
    install_packaged_sidecar();
    test::ScopedEnv handoff("FAKE_SIDECAR_LISTEN", std::string("handoff"));

    const auto port = start(locations());

    ASSERT_TRUE(port) << port.error();
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_EQ(recorded_launch_token(state), std::nullopt);
    EXPECT_TRUE(log.contains("info|Port 9528 is already in use, assuming WebSocket sidecar is running"));
    EXPECT_FALSE(log.contains("info|WebSocket sidecar started and ready on port 9528"));
    ASSERT_TRUE(relayed.wait_for([](const std::string& line) { return line == "Py stdout: listening\n"; }));
}

// The only test that waits the full ten seconds.
TEST_F(SidecarPortTest, TimesOutAfterTenSecondsAndLeavesTheChildRunningAndRelayed) {
    install_packaged_sidecar();
    test::ScopedEnv never_listen("FAKE_SIDECAR_LISTEN", std::string("0"));

    const auto started = std::chrono::steady_clock::now();
    const auto port = start(locations());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "Timeout waiting for sidecar to be ready on port 9528 after 10 seconds");
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_FALSE(log.contains("info|WebSocket sidecar started and ready on port 9528"));

    const auto pid = wait_for_relayed_pid();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(test::process_exists(*pid));
    const auto ticks_at_failure = relayed.lines().size();
    EXPECT_TRUE(relayed.wait_for_count(ticks_at_failure + 2)) << "the child's output stopped being relayed";
    EXPECT_TRUE(test::process_exists(*pid));

    // Once it ends (here: killed as the port sweep would) it is reaped, not left a zombie.
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(test::vanished_within(*pid, std::chrono::seconds(5)));
}

// The app exits while a start still waits for its child: the wait ends with the runtime instead of
// holding the exit for the rest of the ten seconds, and the child, which nobody else would end
// (the close already swept the port), goes with it.
TEST_F(SidecarPortTest, RuntimeShutdownEndsAWaitingStartAndItsChild) {
    install_packaged_sidecar();
    test::ScopedEnv never_listen("FAKE_SIDECAR_LISTEN", std::string("0"));
    auto app_runtime = std::make_unique<runtime::AsyncRuntime>();
    std::promise<Result<std::uint16_t>> outcome;
    auto answer = outcome.get_future();
    app_runtime->spawn([&, runtime = app_runtime.get()] {
        outcome.set_value(start_websocket_sidecar(state, locations(), *runtime, relayed.sink()));
    });
    const auto pid = wait_for_relayed_pid();
    ASSERT_TRUE(pid);

    const auto shutdown_started = std::chrono::steady_clock::now();
    app_runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - shutdown_started, std::chrono::seconds(3));

    ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const auto port = answer.get();
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), "Sidecar start cancelled: the shell is shutting down");
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_TRUE(test::vanished_within(*pid, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace orbitdesk::sidecar
