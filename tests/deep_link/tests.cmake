# GLib's own desktop-entry reader checks that the written files mean what they should.
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
set(ORBITDESK_TEST_LIBS orbitdesk_deep_link orbitdesk_logging PkgConfig::GIO_UNIX)
