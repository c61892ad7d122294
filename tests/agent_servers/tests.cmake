# The server supervisor runs real child processes: the fixture server (python3) and the MCP
# reference server from the interface project's node_modules.
set(ORBITDESK_TEST_LIBS orbitdesk_agent_servers)
