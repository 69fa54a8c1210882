# The updater: libsodium checks the package signatures, libarchive unpacks the package.
pkg_check_modules(QL_UPDATER_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(QL_UPDATER_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(ql_platform PUBLIC PkgConfig::QL_UPDATER_SODIUM PkgConfig::QL_UPDATER_ARCHIVE)
