#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log_setup.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::testing {

// Captures the shell's log records (in the real record layout) for the lifetime of the object.
// Worker threads may log while a test reads, so every read takes the sink's lock.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        sink_->set_formatter(logging::make_record_formatter());
        saved_sinks_ = logging::shell_log().sinks();
        saved_level_ = logging::shell_log().level();
        logging::shell_log().sinks() = {sink_};
        logging::shell_log().set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        logging::shell_log().sinks() = saved_sinks_;
        logging::shell_log().set_level(saved_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages, one per record.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& record : records()) out.push_back(record.message);
        return out;
    }
    // "level|message" per record, e.g. "info|Killed process with PID: 42".
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& record : records()) out.push_back(record.level + "|" + record.message);
        return out;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The records as the log file would hold them.
    std::string text() const {
        std::string out;
        for (const auto& record : records()) out += record.formatted;
        return out;
    }

private:
    struct Record {
        std::string level;
        std::string message;
        std::string formatted;
    };
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        mutable std::mutex records_mutex;
        std::vector<Record> records;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            const auto level = spdlog::level::to_string_view(msg.level);
            const std::lock_guard lock(records_mutex);
            records.push_back({std::string(level.data(), level.size()),
                               std::string(msg.payload.data(), msg.payload.size()),
                               std::string(formatted.data(), formatted.size())});
        }
        void flush_() override {}
    };
    std::vector<Record> records() const {
        const std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }

    std::shared_ptr<Sink> sink_;
    std::vector<spdlog::sink_ptr> saved_sinks_;
    spdlog::level::level_enum saved_level_;
};

}  // namespace orbitdesk::testing
