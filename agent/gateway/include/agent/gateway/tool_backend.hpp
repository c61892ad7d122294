#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orbitdesk::gateway {

using Json = nlohmann::ordered_json;

// What one running server offers, each entry as the server listed it. `tools` (name, title,
// description, inputSchema, ...) leaves out the tools the user switched off; the other lists are
// empty when the server does not offer them.
struct ServerTools {
    std::string server_id;
    std::vector<Json> tools;
    std::vector<Json> prompts{};             // name, title?, description?, arguments?
    std::vector<Json> resources{};           // uri, name, mimeType?, ...
    std::vector<Json> resource_templates{};  // uriTemplate, name, ...
};

struct ToolCall {
    std::string server_id;
    std::string tool;
    Json arguments = Json::object();
    bool wants_progress = false;
};

// How a call ended: the server's result, or a JSON-RPC error object ({code, message, data?}).
struct ToolOutcome {
    Json result;
    Json error;

    static ToolOutcome success(Json value) { return {std::move(value), nullptr}; }
    static ToolOutcome failure(int code, std::string message) {
        return {nullptr, Json{{"code", code}, {"message", std::move(message)}}};
    }
    [[nodiscard]] bool failed() const { return !error.is_null(); }
};

// The params of a progress notification without the token: progress, total?, message?.
using ProgressHandler = std::function<void(Json)>;
using DoneHandler = std::function<void(ToolOutcome)>;
// Withdraws a call: the server is told, and the call's done handler is not called any more.
using CancelCall = std::function<void()>;

// What runs the installed servers, as the gateway needs it. Everything is called on, and calls
// back on, the agent's io thread.
class ToolBackend {
public:
    virtual ~ToolBackend() = default;

    [[nodiscard]] virtual std::vector<ServerTools> running_tools() const = 0;

    // `done` is called exactly once unless the call is withdrawn first.
    virtual CancelCall call_tool(ToolCall call, ProgressHandler on_progress, DoneHandler done) = 0;

    // `changed` runs whenever the set of running servers or their tools changes.
    virtual void on_tools_changed(std::function<void()> changed) = 0;
};

}  // namespace orbitdesk::gateway
