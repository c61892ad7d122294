#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::platform {

// A message the bridge script posts: an application command or a built-in operation. The two travel
// in separate kinds, so no command name can ever select a built-in operation.
struct PageMessage {
    enum class Kind { command, builtin };
    Kind kind = Kind::command;
    std::string name;  // the command name or the operation name
    nlohmann::json args = nlohmann::json::object();
};

Result<PageMessage> parse_page_message(std::string_view text);

// The envelope the bridge script unwraps: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string settled_envelope(bool ok, const std::string& payload);

}  // namespace orbitdesk::platform
