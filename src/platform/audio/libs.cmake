# PulseAudio client library for the audio host layer.
pkg_check_modules(QL_PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(ql_platform PUBLIC PkgConfig::QL_PULSE)
