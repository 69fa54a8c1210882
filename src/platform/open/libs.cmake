pkg_check_modules(QL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(ql_platform PUBLIC PkgConfig::QL_GIO)
