#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/builtin_operations.hpp"
#include "platform/command_request.hpp"
#include "platform/download_outcomes.hpp"
#include "platform/page_grant.hpp"
#include "platform/reply.hpp"
#include "platform/window.hpp"

namespace orbitdesk::platform {

// Where the command bridge hands the page's messages.
struct BridgeTargets {
    const BuiltinOperations& builtins;
    const CommandHandler& commands;
    const PagePermissions& permissions;
    DownloadOutcomes& downloads;
    const AppHandle& app;
};

// Takes one message the page posted to the bridge from `window`, whose view shows `shown_uri`
// ("" when it shows nothing); `text` is the message, or nothing when the page posted a non-string.
// A message while the view shows another origin is refused before it is even parsed; the others
// go to a built-in operation or the application's commands, and `reply` gets the one answer.
void receive_page_message(std::string_view shown_uri, std::optional<std::string_view> text,
                          const std::shared_ptr<Window>& window, const BridgeTargets& targets, Reply reply);

}  // namespace orbitdesk::platform
