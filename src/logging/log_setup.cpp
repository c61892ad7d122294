#include "logging/log_setup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <system_error>

#include "common/close_on_exec.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::logging {

namespace fs = std::filesystem;

namespace {

// spdlog names levels in lower case ("warning"); records carry ERROR, WARN, INFO, DEBUG, TRACE.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name = level_name(message.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }

private:
    static std::string_view level_name(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
                return "TRACE";
            case spdlog::level::debug:
                return "DEBUG";
            case spdlog::level::info:
                return "INFO";
            case spdlog::level::warn:
                return "WARN";
            default:
                return "ERROR";
        }
    }
};

}  // namespace

Status enforce_log_size_limit(const fs::path& file, std::uintmax_t limit) {
    std::error_code error;
    if (!fs::exists(file, error)) return ok_status();
    std::uintmax_t size = fs::file_size(file, error);
    if (error) return Status::failure("cannot read the size of " + file.string() + ": " + error.message());
    if (size > limit && !fs::remove(file, error)) {
        return Status::failure("cannot delete the old log file " + file.string() + ": " + error.message());
    }
    return ok_status();
}

std::unique_ptr<spdlog::formatter> make_record_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local);
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
    return formatter;
}

Status install_logging(const fs::path& log_dir, const std::string& file_name) {
    std::error_code error;
    fs::create_directories(log_dir, error);
    if (error)
        return Status::failure("cannot create the log directory " + log_dir.string() + ": " +
                               error.message());
    const fs::path file = log_dir / file_name;
    if (Status limited = enforce_log_size_limit(file); !limited) return limited;

    std::vector<spdlog::sink_ptr> sinks;
    try {
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        spdlog::file_event_handlers file_events;
        // spdlog opens the file without the flag; no program the shell starts may inherit it.
        file_events.after_open = [](const spdlog::filename_t&, std::FILE* stream) {
            set_close_on_exec(::fileno(stream));
        };
        sinks.push_back(
            std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), false, file_events));
    } catch (const spdlog::spdlog_ex& failure) {
        return Status::failure(failure.what());
    }
    for (auto& sink : sinks) {
        sink->set_formatter(make_record_formatter());
        sink->set_level(spdlog::level::debug);
    }

    spdlog::logger& shell = shell_log();
    shell.sinks() = sinks;
    shell.set_level(spdlog::level::debug);
    // Lines must reach the file as they are written: the log is read while the app runs.
    shell.flush_on(spdlog::level::debug);

    auto default_logger = std::make_shared<spdlog::logger>(kLogTarget, sinks.begin(), sinks.end());
    default_logger->set_level(spdlog::level::debug);
    default_logger->flush_on(spdlog::level::debug);
    spdlog::set_default_logger(std::move(default_logger));
    return ok_status();
}

}  // namespace orbitdesk::logging
