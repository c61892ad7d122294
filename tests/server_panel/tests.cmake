# The server panel's requests (tool switches, stop/start/restart, what a server offers, tool calls)
# against a real agent, through the agent suite's WebSocket and MCP test clients.
set(ORBITDESK_TEST_LIBS orbitdesk_agent_lib orbitdesk_gateway)
target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/agent/ws_test_client.cpp"
                                 "${PROJECT_SOURCE_DIR}/tests/agent/http_test_client.cpp")
add_dependencies(${target} orbitdesk-edge-sidecar)
target_compile_definitions(${target} PRIVATE BOOST_PROCESS_USE_STD_FS)
