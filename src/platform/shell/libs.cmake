# GTK 3 and WebKitGTK 4.1: compiled into the platform layer only, linked into every consumer.
pkg_check_modules(QL_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
target_link_libraries(ql_platform PRIVATE PkgConfig::QL_WEBKIT)
target_link_libraries(ql_platform INTERFACE $<LINK_ONLY:PkgConfig::QL_WEBKIT>)
# fontconfig: which families of the pages' font stacks this machine can draw.
pkg_check_modules(QL_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(ql_platform PRIVATE PkgConfig::QL_FONTCONFIG)
target_link_libraries(ql_platform INTERFACE $<LINK_ONLY:PkgConfig::QL_FONTCONFIG>)
# The X shape extension: the floating ball's window cut to what it draws.
pkg_check_modules(QL_XSHAPE REQUIRED IMPORTED_TARGET x11 xext)
target_link_libraries(ql_platform PRIVATE PkgConfig::QL_XSHAPE)
target_link_libraries(ql_platform INTERFACE $<LINK_ONLY:PkgConfig::QL_XSHAPE>)

# The page-side invoke entry point, embedded as text.
set(ql_page_internals ${CMAKE_SOURCE_DIR}/src/ipc/page_internals.js)
set(ql_page_internals_cpp ${CMAKE_BINARY_DIR}/generated/page_internals_js.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ql_page_internals})
file(READ ${ql_page_internals} ql_page_internals_text)
file(CONFIGURE OUTPUT ${ql_page_internals_cpp} CONTENT
  "namespace ql::platform::shell {\nextern const char* const PAGE_INTERNALS_JS;\nconst char* const PAGE_INTERNALS_JS = R\"QLJS(@ql_page_internals_text@)QLJS\";\n}\n"
  @ONLY)
target_sources(ql_platform PRIVATE ${ql_page_internals_cpp})
