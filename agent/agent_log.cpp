#include "agent/agent_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>

namespace orbitdesk::agent {

std::shared_ptr<spdlog::logger> make_agent_logger() {
    auto logger =
        std::make_shared<spdlog::logger>(kAgentLogName, std::make_shared<spdlog::sinks::stdout_sink_mt>());
    logger->set_pattern("[%Y-%m-%d][%H:%M:%S][%l][%n] %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace orbitdesk::agent
