# libnotify for desktop toasts over the session bus.
pkg_check_modules(QL_NOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_link_libraries(ql_platform PUBLIC PkgConfig::QL_NOTIFY)
