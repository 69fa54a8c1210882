# Boost.Beast/Asio (header-only) for the browser test transport.
find_package(Boost 1.74 REQUIRED)
target_link_libraries(ql_platform PUBLIC Boost::headers)
