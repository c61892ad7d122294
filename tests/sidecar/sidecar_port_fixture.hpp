#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "runtime/async_runtime.hpp"
#include "sidecar/port_probe.hpp"
#include "sidecar/sidecar_port.hpp"
#include "sidecar/start_websocket_sidecar.hpp"
#include "sidecar_test_support.hpp"

namespace orbitdesk::test {

// Tests that run real sidecars on port 9528: a temporary application layout (an executable
// directory and a resource directory), the shell's state, captured logs and relayed output.
class SidecarPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(sidecar::is_port_in_use(sidecar::kSidecarPort)) << "port 9528 is busy before the test";
    }

    void TearDown() override {
        state.lock()->reset();
        // Children that were let go (a timed-out start) are still ours to end; the shell reaps them.
        for (const pid_t pid : relayed_pids()) {
            if (process_exists(pid)) ::kill(pid, SIGKILL);
        }
        // A killed listener lets go of the port a moment later; the next test needs it free.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (sidecar::is_port_in_use(sidecar::kSidecarPort) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::filesystem::path exe_dir() const { return root.path() / "bin"; }
    std::filesystem::path resource_dir() const { return root.path() / "share"; }
    std::filesystem::path script_path() const { return resource_dir() / "resources/python/ws_sidecar.py"; }
    sidecar::SidecarLocations locations() const {
        return sidecar::SidecarLocations{resource_dir(), exe_dir()};
    }

    void install_packaged_sidecar() {
        install_executable(fixture("fake_sidecar.py"), exe_dir() / "orbitdesk-edge-sidecar");
    }
    void install_script() { install_executable(fixture("fake_sidecar.py"), script_path()); }

    Result<std::uint16_t> start(const sidecar::SidecarLocations& where) {
        return sidecar::start_websocket_sidecar(state, where, runtime, relayed.sink());
    }

    std::vector<pid_t> relayed_pids() const {
        std::vector<pid_t> pids;
        constexpr std::string_view kPrefix = "Py stdout: pid=";
        for (const auto& line : relayed.lines()) {
            if (line.rfind(kPrefix, 0) != 0) continue;
            pid_t pid = 0;
            std::from_chars(line.data() + kPrefix.size(), line.data() + line.size(), pid);
            if (pid > 0) pids.push_back(pid);
        }
        return pids;
    }

    std::optional<pid_t> wait_for_relayed_pid() {
        if (!relayed.wait_for_prefix("Py stdout: pid=")) return std::nullopt;
        return relayed_pids().front();
    }

    // Environment switches start unset whatever the machine running the tests has.
    ScopedEnv force_python{"ORBITDESK_FORCE_PYTHON", std::nullopt};
    ScopedEnv force_production{"ORBITDESK_FORCE_PRODUCTION", std::nullopt};
    TempDir root;
    LogCapture log;
    RelayCapture relayed;
    runtime::AsyncRuntime runtime;
    sidecar::WebSocketState state;
};

}  // namespace orbitdesk::test
