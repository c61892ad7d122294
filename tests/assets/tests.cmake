set(ORBITDESK_TEST_LIBS orbitdesk_assets orbitdesk_packaged_ui orbitdesk_logging PkgConfig::BROTLI)
target_compile_definitions(${target} PRIVATE ORBITDESK_UI_DIST="${ORBITDESK_UI_DIST}")
