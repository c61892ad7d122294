#pragma once

// Beast's HTTP types: include only where a connection is handed over.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent/gateway/mcp_http_endpoint.hpp"

namespace orbitdesk::gateway {

// The server a request target names: "" for "/mcp" (every server), the id for "/mcp/<id>" (one
// server, %-escapes decoded); with or without a query. Nothing for any other target.
std::optional<std::string> mcp_target_server(std::string_view target);
// The request targets the endpoint answers.
bool is_mcp_target(std::string_view target);

// Takes over a connection whose first request header has been read into `parser` (its body may
// still be unread in the stream); the endpoint serves this and every later request on it.
void serve_mcp_connection(McpHttpEndpoint& endpoint, boost::beast::tcp_stream stream,
                          boost::beast::flat_buffer buffer,
                          boost::beast::http::request_parser<boost::beast::http::string_body>&& parser);

}  // namespace orbitdesk::gateway
