# The agent's secrets in a real keyring: every test process (and the listing of the tests) runs in
# a private D-Bus session with an unlocked gnome-keyring, never the desktop's keyring.
set(ORBITDESK_TEST_LIBS orbitdesk_agent_lib orbitdesk_gateway)
target_sources(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/agent/ws_test_client.cpp")
target_compile_definitions(${target} PRIVATE BOOST_PROCESS_USE_STD_FS)
set_target_properties(${target} PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/support/keyring-session;run")
