#include "sidecar/output_relay.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/async_runtime.hpp"
#include "sidecar/sidecar_spawn.hpp"
#include "sidecar_test_support.hpp"

namespace orbitdesk::sidecar {
namespace {

using test::RelayCapture;

TEST(RelayLineTest, TrimsTrailingWhiteSpaceAndEndsWithOneLineFeed) {
    EXPECT_EQ(relay_line("Py stdout: ", "hello world\r\n"), "Py stdout: hello world\n");
    EXPECT_EQ(relay_line("Py stderr: ", "  indented\t \n"), "Py stderr:   indented\n");
    EXPECT_EQ(relay_line("Py stdout: ", "bad \xFF byte\n"), "Py stdout: bad \xEF\xBF\xBD byte\n");
    EXPECT_EQ(relay_line("Py stdout: ", "\r\n"), "Py stdout: \n");
}

// A real child writes CR LF lines, invalid UTF-8, stderr lines and a last line without a line
// feed through real pipes; every one arrives once, with its prefix, cleaned up.
TEST(OutputRelayTest, RelaysBothStreamsOfARealChild) {
    runtime::AsyncRuntime runtime;
    RelayCapture relayed;
    const SidecarCommand command{
        "/bin/sh",
        {"-c",
         "printf 'first\\r\\nsecond line  \\n'; printf 'oops\\r\\n' >&2; printf 'bad \\377\\n'; "
         "printf 'no newline at end'"}};
    auto spawned = spawn_sidecar(command, "", runtime.context());
    ASSERT_TRUE(spawned) << spawned.error();
    auto sidecar = std::move(spawned).value();
    start_output_relay(std::move(sidecar.stdout_pipe), std::move(sidecar.stderr_pipe), relayed.sink());

    ASSERT_TRUE(relayed.wait_for_count(5));
    // Let a wrongly split or repeated line show up before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto lines = relayed.lines();
    // The two streams interleave freely; each stream's own order is kept.
    std::vector<std::string> out;
    std::vector<std::string> err;
    for (const auto& line : lines) (line.rfind("Py stdout: ", 0) == 0 ? out : err).push_back(line);
    EXPECT_EQ(out,
              (std::vector<std::string>{"Py stdout: first\n", "Py stdout: second line\n",
                                        "Py stdout: bad \xEF\xBF\xBD\n", "Py stdout: no newline at end\n"}));
    EXPECT_EQ(err, (std::vector<std::string>{"Py stderr: oops\n"}));
}

TEST(SpawnSidecarTest, AddsThePythonEncodingVariablesToTheInheritedEnvironment) {
    runtime::AsyncRuntime runtime;
    RelayCapture relayed;
    test::ScopedEnv inherited("ORBITDESK_INHERITED_MARK", std::string("kept"));
    const SidecarCommand command{
        "sh",
        {"-c", "echo \"$PYTHONIOENCODING|$PYTHONUTF8|$ORBITDESK_INHERITED_MARK|$1|$2\"", "sh", "--port",
         "9528"}};
    auto spawned = spawn_sidecar(command, "", runtime.context());
    ASSERT_TRUE(spawned) << spawned.error();
    auto sidecar = std::move(spawned).value();
    start_output_relay(std::move(sidecar.stdout_pipe), std::move(sidecar.stderr_pipe), relayed.sink());
    EXPECT_EQ(relayed.wait_for_prefix("Py stdout: "), "Py stdout: utf-8|1|kept|--port|9528\n");
}

// Whatever the shell holds open without the close-on-exec flag (opened by a library, or inherited
// from whoever started the shell) stays out of the child: it sees its three standard streams only.
TEST(SpawnSidecarTest, TheChildReceivesOnlyItsStandardStreams) {
    runtime::AsyncRuntime runtime;
    RelayCapture relayed;
    const int null = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(null, 0);
    const int leaked = ::fcntl(null, F_DUPFD, 40);
    ::close(null);
    ASSERT_GE(leaked, 40);
    // Probed with stat, so that the listing itself opens nothing.
    const SidecarCommand command{
        "python3",
        {"-c", "import os; print(*[fd for fd in range(1024) if os.path.exists(f'/proc/self/fd/{fd}')])"}};
    auto spawned = spawn_sidecar(command, "", runtime.context());
    ::close(leaked);
    ASSERT_TRUE(spawned) << spawned.error();
    auto sidecar = std::move(spawned).value();
    start_output_relay(std::move(sidecar.stdout_pipe), std::move(sidecar.stderr_pipe), relayed.sink());
    EXPECT_EQ(relayed.wait_for_prefix("Py stdout: "), "Py stdout: 0 1 2\n");
}

TEST(SpawnSidecarTest, FailsWithTheSystemTextForAMissingProgram) {
    runtime::AsyncRuntime runtime;
    test::TempDir dir;
    auto missing = spawn_sidecar(SidecarCommand{dir.path() / "absent", {}}, "", runtime.context());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

    test::ScopedEnv empty_path("PATH", dir.path().string());
    auto unknown = spawn_sidecar(SidecarCommand{"python3", {}}, "", runtime.context());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "python3: No such file or directory");
}

}  // namespace
}  // namespace orbitdesk::sidecar
