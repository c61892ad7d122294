#include "agent/gateway/mcp_protocol.hpp"

#include <algorithm>

namespace orbitdesk::gateway {

bool is_supported_protocol_version(std::string_view version) {
    return std::find(kProtocolVersions.begin(), kProtocolVersions.end(), version) != kProtocolVersions.end();
}

Json jsonrpc_result(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json jsonrpc_error(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json jsonrpc_notification(std::string method, Json params) {
    return Json{{"jsonrpc", "2.0"}, {"method", std::move(method)}, {"params", std::move(params)}};
}

std::string id_key(const Json& id) {
    return (id.is_string() ? "s:" + id.get<std::string>() : "n:" + id.dump());
}

}  // namespace orbitdesk::gateway
