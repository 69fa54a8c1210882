# Shared build settings and the helpers every folder's CMakeLists.txt uses.

add_library(ql_base INTERFACE)
target_include_directories(ql_base INTERFACE ${CMAKE_SOURCE_DIR}/src)
# Log lines name source files relative to the repository. ccache's base_dir hands the
# compiler paths relative to the build folder, so under ccache that spelling is mapped
# (and the absolute one kept out of the command line, which would defeat sharing).
if(QL_CCACHE)
  file(RELATIVE_PATH ql_source_from_build ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # An in-source build already compiles "src/…".
  string(REGEX REPLACE "/+$" "" ql_source_from_build "${ql_source_from_build}")
  set(ql_source_prefix "${ql_source_from_build}/")
  if(NOT ql_source_from_build)
    set(ql_source_prefix "./")
  endif()
else()
  set(ql_source_prefix "${CMAKE_SOURCE_DIR}/")
endif()
target_compile_options(ql_base INTERFACE
  -Wall -Wextra
  -ffile-prefix-map=${ql_source_prefix}=)
# A unity batch includes its files by their absolute names.
if(QL_UNITY_BUILD AND NOT ql_source_prefix STREQUAL "${CMAKE_SOURCE_DIR}/")
  target_compile_options(ql_base INTERFACE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()
# That warning is about types from headers, which several files could define differently; in a
# unity batch every source file counts as included, and a file's own Impl holding a type from its
# anonymous namespace is no such case.
if(QL_UNITY_BUILD)
  target_compile_options(ql_base INTERFACE -Wno-subobject-linkage)
endif()
target_compile_definitions(ql_base INTERFACE
  QL_APP_VERSION="${PROJECT_VERSION}"
  $<$<BOOL:${QL_TEST_HOOKS}>:QL_TEST_HOOKS=1>)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
target_link_libraries(ql_base INTERFACE Threads::Threads fmt::fmt nlohmann_json::nlohmann_json)

if(QL_SANITIZE)
  # No vptr check: it reads type information that WebKit's JavaScript engine does not carry, so an
  # idle web view's collector could abort a GUI test.
  # No global-variable instrumentation either: its descriptors and redzones made up most of the
  # core's data and relocations, which every test process paid for at start-up; heap, stack and
  # use-after-free checks are unaffected.
  set(ql_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_compile_options(--param=asan-globals=0)
  add_compile_options(${ql_san})
  add_link_options(${ql_san})
endif()

find_package(PkgConfig REQUIRED)

# ql_subsystem(NAME [SOURCES ...] [LIBS ...])
# One OBJECT library per subsystem folder, gathered into quorumlane_core.
# Without SOURCES every .cpp of the folder (recursively) is taken.
function(ql_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_SOURCES)
    return()  # headers only so far
  endif()
  add_library(ql_${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(ql_${name} PUBLIC ql_base ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QL_SUBSYSTEMS ql_${name})
endfunction()

# ql_test(NAME [SERIAL] SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable linked against the whole core and the shared fixtures.
# SERIAL runs its tests alone: for real-time checks a loaded machine would starve.
# Each TEST is one ctest test in a process of its own, except for the programs named in
# QL_ONE_PROCESS_TESTS (tests/CMakeLists.txt): plain unit tests whose every process would
# mostly load the sanitized core, so the program runs as one ctest test of its own name.
function(ql_test name)
  cmake_parse_arguments(ARG "SERIAL" "LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quorumlane_core ql_test_fixtures ql_test_support GTest::gmock ${ARG_LIBS})
  # One variable only: a list value here would be split into separate properties.
  set(props ENVIRONMENT "QL_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # Tests that share one resource of the build (its install manifest) never run at once.
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(name IN_LIST QL_ONE_PROCESS_TESTS)
    # A failure still names its test: GoogleTest's "[  FAILED  ] Suite.Name" lines, printed
    # by ctest --output-on-failure. Run one test alone with bin/<program> --gtest_filter=….
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ${props})
    set_property(TEST ${name} APPEND PROPERTY LABELS one_process)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  endif()
endfunction()

# In a unity build every file's `LOG_TARGET` (a constant in its anonymous namespace) would
# clash with its batch-mates'; before each file the name is mapped to one carrying the file's
# unique id and the mapping is dropped after it. Called once, after every target exists.
function(ql_unity_sources dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD_CODE_BEFORE_INCLUDE [[
#ifndef QL_UNITY_NAME
#define QL_UNITY_PASTE(a, b) a##b
#define QL_UNITY_NAME(a, b) QL_UNITY_PASTE(a, b)
#endif
#define LOG_TARGET QL_UNITY_NAME(LOG_TARGET_, QL_UNITY_ID)]]
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef LOG_TARGET")
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    ql_unity_sources(${child})
  endforeach()
endfunction()
