# GTK 3 and WebKitGTK 4.1: compiled into the platform layer only, linked into every consumer.
pkg_check_modules(QL_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
target_link_libraries(ql_platform PRIVATE PkgConfig::QL_WEBKIT)
target_link_libraries(ql_platform INTERFACE $<LINK_ONLY:PkgConfig::QL_WEBKIT>)
