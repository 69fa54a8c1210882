# The tray icon: libayatana-appindicator3, in the platform layer only.
pkg_check_modules(QL_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(ql_platform PRIVATE PkgConfig::QL_APPINDICATOR)
target_link_libraries(ql_platform INTERFACE $<LINK_ONLY:PkgConfig::QL_APPINDICATOR>)
