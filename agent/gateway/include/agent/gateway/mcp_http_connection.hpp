#pragma once

// Beast's HTTP types: include only where a connection is handed over.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

#include "agent/gateway/mcp_http_endpoint.hpp"

namespace orbitdesk::gateway {

// The request target the endpoint answers: "/mcp", with or without a query.
bool is_mcp_target(std::string_view target);

// Takes over a connection whose first request header has been read into `parser` (its body may
// still be unread in the stream); the endpoint serves this and every later request on it.
void serve_mcp_connection(McpHttpEndpoint& endpoint, boost::beast::tcp_stream stream,
                          boost::beast::flat_buffer buffer,
                          boost::beast::http::request_parser<boost::beast::http::string_body>&& parser);

}  // namespace orbitdesk::gateway
