pkg_check_modules(QL_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(ql_platform PUBLIC PkgConfig::QL_SODIUM PkgConfig::QL_SECRET)
