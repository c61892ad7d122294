#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/shell_log.hpp"

namespace orbitdesk::testing {

struct LogRecord {
    spdlog::level::level_enum level;
    std::string message;
};

// Records what the shell logs while it is alive (message text only, no layout).
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()), previous_level_(shell_log().level()) {
        shell_log().sinks().push_back(sink_);
        shell_log().set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        auto& sinks = shell_log().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        shell_log().set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const {
        std::lock_guard lock(sink_->records_mutex);
        return sink_->records;
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& record : records()) {
            out.push_back(record.message);
        }
        return out;
    }

    // Everything logged, as one text, for checks that something appears nowhere.
    std::string all_text() const {
        std::string out;
        for (const auto& record : records()) {
            out += record.message + "\n";
        }
        return out;
    }

private:
    struct Sink : spdlog::sinks::base_sink<std::mutex> {
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(records_mutex);
            records.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
        }
        void flush_() override {}

        mutable std::mutex records_mutex;
        std::vector<LogRecord> records;
    };

    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

}  // namespace orbitdesk::testing
