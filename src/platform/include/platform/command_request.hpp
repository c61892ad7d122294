#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/reply.hpp"
#include "platform/window.hpp"

namespace orbitdesk::platform {

// One command sent by the page: its name, its argument record, the channel for its one answer, and
// the values the shell supplies itself (never taken from the page): the calling window and the app.
struct CommandRequest {
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    Reply reply;
    std::shared_ptr<Window> window;  // null when the request does not come from a window with a webview
    AppHandle app;
};

// Returns whether it took the request. A declined request is rejected as an unknown command.
using CommandHandler = std::function<bool(CommandRequest&)>;

inline std::string unknown_command_error(const std::string& command) {
    return "command " + command + " not found";
}

}  // namespace orbitdesk::platform
