# Imported targets for the Debian packages installed by scripts/install-deps.sh.
find_package(nlohmann_json 3.10 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
find_package(CLI11 CONFIG QUIET)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

# yaml-cpp 0.7 on Debian exports "yaml-cpp" without a namespace.
if(NOT TARGET yaml-cpp::yaml-cpp)
  add_library(yaml-cpp::yaml-cpp INTERFACE IMPORTED)
  target_link_libraries(yaml-cpp::yaml-cpp INTERFACE yaml-cpp)
endif()
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
endif()

# Adds a unit-test executable registered with CTest:
#   discovery_test(name SOURCES ... LIBS ... LABELS ... THREADED_SUITES Suite...)
# THREADED_SUITES names the test suites that start threads, directly or through the code
# under test; their tests also carry the label "threads" (the ThreadSanitizer pass runs
# that label), and the executable becomes part of the target "threaded_tests".
function(discovery_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;THREADED_SUITES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  discovery_use_pch(${name} tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS PROPERTIES LABELS "${T_LABELS}")
  if(T_THREADED_SUITES)
    # Runs in CTest after the discovered tests are read (gtest_discover_tests can give
    # only one label).
    list(JOIN T_THREADED_SUITES "|" suites)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake)
    file(CONFIGURE OUTPUT ${script} @ONLY CONTENT [[
foreach(test IN LISTS @name@_TESTS)
  if(test MATCHES "^(@suites@)\\.")
    set_tests_properties(${test} PROPERTIES LABELS "@T_LABELS@;threads")
  endif()
endforeach()
]])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()

# The library of one subsystem folder: every .cpp of the folder and of its internal/
# subfolder (POSIX implementations only; *_win.cpp is for the Windows build). DEPS are
# linked PUBLIC (their headers show in this library's headers), PRIVATE_DEPS privately.
#   discovery_library(discovery_scanner DEPS discovery_core ... PRIVATE_DEPS PkgConfig::RE2 ...)
function(discovery_library name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()
