#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>
#include <string>
#include <vector>

#include "logging/log_setup.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::testing {

// Captures the shell's log records (in the real record layout) for the lifetime of the object.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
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

    // The messages (the text after "] "), one per record.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::istringstream lines(stream_.str());
        for (std::string line; std::getline(lines, line);) {
            auto start = line.find("] ");
            out.push_back(start == std::string::npos ? line : line.substr(start + 2));
        }
        return out;
    }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
    std::vector<spdlog::sink_ptr> saved_sinks_;
    spdlog::level::level_enum saved_level_;
};

}  // namespace orbitdesk::testing
