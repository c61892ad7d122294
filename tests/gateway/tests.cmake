# The gateway in front of a real supervisor: real MCP servers as child processes (the fixture
# server under python3 and the reference server from the interface project's node_modules).
set(ORBITDESK_TEST_LIBS orbitdesk_agent_servers orbitdesk_gateway)
