# The agent's tests need only the agent library, plus the built executable for the child-process test.
set(ORBITDESK_TEST_LIBS orbitdesk_agent_lib)
add_dependencies(${target} orbitdesk-edge-sidecar)
