#pragma once

#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "agent/servers/server_supervisor.hpp"
#include "fixture_paths.hpp"

namespace orbitdesk::agent::servers::test {

// Limits short enough for tests, long enough for a loaded machine.
inline SupervisorOptions fast_options() {
    SupervisorOptions options;
    options.quiet_period = std::chrono::milliseconds(20);
    options.initialize_limit = std::chrono::milliseconds(10'000);
    options.stdin_close_grace = std::chrono::milliseconds(300);
    options.terminate_grace = std::chrono::milliseconds(300);
    options.restart_first_delay = std::chrono::milliseconds(50);
    options.restart_max_delay = std::chrono::milliseconds(400);
    options.push_coalescing = std::chrono::milliseconds(100);
    return options;
}

// A supervisor over a record held here, driven on the test's own thread.
class SupervisorHarness {
public:
    explicit SupervisorHarness(SupervisorOptions options = fast_options(), GroupRegistry* groups = nullptr)
        : options_(options) {
        record_ = Json{{"workspacepaths", Json::array()},
                       {"installedMCPs", Json::object()},
                       {"mcp_json", {{"mcpServers", Json::object()}}}};
        log_ = std::make_shared<spdlog::logger>("supervisor-under-test",
                                                std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_));
        SupervisorHooks hooks;
        hooks.record = [this]() -> const Json& { return record_; };
        hooks.publish_config = [this] {
            ++publishes_;
            if (!on_publish_) return;
            Json pushed = record_;
            supervisor_->decorate(pushed);
            on_publish_(pushed);
        };
        hooks.publish_log = [this](const LogEntry& entry) { logs_.push_back(entry.payload); };
        hooks.publish_features = [this](const std::string& id) { feature_events_.push_back(id); };
        supervisor_ = std::make_unique<ServerSupervisor>(io_, options_, groups, log_, std::move(hooks));
        supervisor_->set_environment(
            build_server_environment(current_environment(), std::chrono::milliseconds(0)));
    }
    ~SupervisorHarness() { stop_all(); }

    void add_server(const std::string& id, const Json& launch, bool notify = true) {
        record_["installedMCPs"][id] = Json{{"serverId", id}, {"id", id}, {"status", "INSTALLING"}};
        record_["mcp_json"]["mcpServers"][id] = launch;
        if (notify) supervisor_->configuration_changed(false);
    }
    void remove_server(const std::string& id) {
        record_["installedMCPs"].erase(id);
        record_["mcp_json"]["mcpServers"].erase(id);
        supervisor_->configuration_changed(false);
    }

    // Runs the io_context until `done` holds; false when `limit` passes first.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io_.restart();
            io_.run_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    void run_for(std::chrono::milliseconds duration) {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        run_until([&] { return std::chrono::steady_clock::now() >= deadline; },
                  duration + std::chrono::seconds(1));
    }

    [[nodiscard]] Json server_record(const std::string& id) const {
        Json record = record_;
        supervisor_->decorate(record);
        return record["installedMCPs"][id];
    }
    [[nodiscard]] std::string status(const std::string& id) const {
        return server_record(id).value("status", std::string());
    }
    bool wait_status(const std::string& id, const std::string& status,
                     std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return run_until([&] { return this->status(id) == status; }, limit);
    }

    // The pid the fixture server last reported on stderr ("fixture pid N"), or -1.
    [[nodiscard]] pid_t fixture_pid(const std::string& id) const { return reported_pid(id, "fixture pid "); }
    [[nodiscard]] pid_t reported_pid(const std::string& id, const std::string& prefix) const {
        pid_t pid = -1;
        for (const auto& entry : logs_of(id, "stderr")) {
            const auto text = entry["message"].get<std::string>();
            if (text.rfind(prefix, 0) == 0) pid = std::stoi(text.substr(prefix.size()));
        }
        return pid;
    }

    [[nodiscard]] std::vector<Json> logs_of(const std::string& id, const std::string& logger = {}) const {
        std::vector<Json> found;
        for (const auto& entry : logs_) {
            if (entry["server_id"] == id && (logger.empty() || entry["logger"] == logger))
                found.push_back(entry);
        }
        return found;
    }
    bool has_log(const std::string& id, const std::string& fragment) const {
        for (const auto& entry : logs_of(id)) {
            if (entry["message"].get<std::string>().find(fragment) != std::string::npos) return true;
        }
        return false;
    }

    void stop_all() {
        if (stopped_) return;
        bool done = false;
        supervisor_->stop_all([&] { done = true; });
        run_until([&] { return done; }, std::chrono::seconds(10));
        stopped_ = true;
    }

    ServerSupervisor& supervisor() { return *supervisor_; }
    // For what runs beside the supervisor on its thread (the gateway in front of it).
    boost::asio::io_context& io() { return io_; }
    Json& record() { return record_; }
    [[nodiscard]] int publishes() const { return publishes_; }
    // Sees each record as a push would carry it.
    void on_publish(std::function<void(const Json&)> listener) { on_publish_ = std::move(listener); }
    [[nodiscard]] const std::vector<Json>& logs() const { return logs_; }
    // The servers named by each "what it offers changed" event, in order.
    [[nodiscard]] const std::vector<std::string>& feature_events() const { return feature_events_; }
    [[nodiscard]] std::string agent_log() const { return log_text_.str(); }

private:
    SupervisorOptions options_;
    boost::asio::io_context io_;
    std::ostringstream log_text_;
    std::shared_ptr<spdlog::logger> log_;
    Json record_;
    int publishes_ = 0;
    std::function<void(const Json&)> on_publish_;
    std::vector<Json> logs_;
    std::vector<std::string> feature_events_;
    std::unique_ptr<ServerSupervisor> supervisor_;
    bool stopped_ = false;
};

// Whether a process with this pid still exists (and is not a zombie).
inline bool process_alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

}  // namespace orbitdesk::agent::servers::test
