#include "platform/page_message.hpp"

namespace orbitdesk::platform {

using json = nlohmann::json;

Result<PageMessage> parse_page_message(std::string_view text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return Result<PageMessage>::failure("malformed message from the page");
    }
    PageMessage parsed;
    auto kind = message.find("kind");
    auto name = message.find("name");
    if (kind == message.end() || !kind->is_string() || name == message.end() || !name->is_string()) {
        return Result<PageMessage>::failure("malformed message from the page");
    }
    if (*kind == "command") {
        parsed.kind = PageMessage::Kind::command;
    } else if (*kind == "builtin") {
        parsed.kind = PageMessage::Kind::builtin;
    } else {
        return Result<PageMessage>::failure("malformed message from the page");
    }
    parsed.name = name->get<std::string>();
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        if (!args->is_object()) {
            return Result<PageMessage>::failure("invalid args for command " + parsed.name +
                                                ": the argument record must be an object");
        }
        parsed.args = *args;
    }
    return Result<PageMessage>::success(std::move(parsed));
}

std::string settled_envelope(bool ok, const std::string& payload) {
    // The value is already JSON text: embed it as it is, so its object keys keep their order.
    if (ok) return R"({"ok":true,"value":)" + payload + "}";
    return json{{"ok", false}, {"error", payload}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orbitdesk::platform
