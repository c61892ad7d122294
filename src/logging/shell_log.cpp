#include "logging/shell_log.hpp"

namespace orbitdesk::logging {

spdlog::logger& shell_log() {
    static spdlog::logger logger(kLogTarget);
    return logger;
}

}  // namespace orbitdesk::logging
