# The agent's tests need only the agent library, plus the built executable for the child-process tests.
set(ORBITDESK_TEST_LIBS orbitdesk_agent_lib orbitdesk_gateway)
add_dependencies(${target} orbitdesk-edge-sidecar)
target_compile_definitions(${target} PRIVATE BOOST_PROCESS_USE_STD_FS)
