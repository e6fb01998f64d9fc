# Imported targets for the libraries: Debian packages on Linux (scripts/install-deps.sh),
# static cross-builds of the same sources for Windows (scripts/build-windows.sh).

# --- Windows (MinGW-w64 cross build) --------------------------------------------------------
# The libraries are the static builds made by scripts/build-windows.sh, one install prefix
# per library, all listed in DISCOVERY_MINGW_PREFIXES. Everything is linked statically
# (libgcc, libstdc++ and winpthread included), so an executable needs no DLL beside it.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(DISCOVERY_MINGW_PREFIXES "" CACHE STRING "Install prefixes of the cross-built libraries")
  if(NOT DISCOVERY_MINGW_PREFIXES)
    message(FATAL_ERROR "DISCOVERY_MINGW_PREFIXES is empty: configure through scripts/build-windows.sh")
  endif()
  add_link_options(-static)
  # Test discovery runs the test programs under Wine when the tests start, not after each link.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  # Test programs run under Wine with a prefix of their own inside the build folder; Wine
  # writes nothing into the user's home.
  find_program(DISCOVERY_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(DISCOVERY_WINE)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY CONTENT [=[#!/bin/bash
# Runs a Windows program under Wine in this build folder's own prefix.
export WINEPREFIX='@CMAKE_BINARY_DIR@/wine-prefix'
export WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe=d;mscoree=;mshtml='
# Wine writes Windows names as host file names in the locale's character set: in the C
# locale (a bare system, a service) a name outside ASCII could not be made at all.
export LC_ALL=C.UTF-8
# Wine's own background processes (started with the first program of a session) inherit the
# output streams: the program writes into files, so that no pipe of the caller stays open
# after the program has ended. A test list is read by CMake's test discovery: without the
# carriage returns of the program's text-mode output.
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
'@DISCOVERY_WINE@' "$@" >"$out" 2>"$err"
rc=$?
# Now and then Wine's server drops the connection of a program that is still starting ("wine
# client error:0: recvmsg: Connection reset by peer", thread 0: before its first thread
# existed): started once more then, never once the program has run or written anything.
if [[ $rc -ne 0 && ! -s $out ]] && grep -q '^wine client error:0: ' "$err"; then
  '@DISCOVERY_WINE@' "$@" >"$out" 2>"$err"
  rc=$?
fi
if [[ " $* " == *" --gtest_list_tests "* ]]; then
  tr -d '\r' <"$out"
else
  cat "$out"
fi
cat "$err" >&2
exit $rc
]=])
    file(CHMOD ${CMAKE_BINARY_DIR}/wine-run.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
      GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  endif()

  set(DISCOVERY_WIN_SYSTEM_LIBS ws2_32 crypt32 bcrypt advapi32 user32)
  #   discovery_mingw_import(<target> <library file> [DEFINES ...] [LINK ...])
  function(discovery_mingw_import target file)
    cmake_parse_arguments(I "" "" "DEFINES;LINK" ${ARGN})
    string(MAKE_C_IDENTIFIER "DISCOVERY_MINGW_${file}" var)
    find_library(${var} NAMES ${file} PATHS ${DISCOVERY_MINGW_PREFIXES} PATH_SUFFIXES lib
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    get_filename_component(prefix ${${var}} DIRECTORY)
    get_filename_component(prefix ${prefix} DIRECTORY)
    add_library(${target} STATIC IMPORTED)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}}
      INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include INTERFACE_COMPILE_DEFINITIONS "${I_DEFINES}"
      INTERFACE_LINK_LIBRARIES "${I_LINK}")
  endfunction()
  # Header-only libraries: the include folder of the prefix that holds the given header.
  function(discovery_mingw_headers target header)
    string(MAKE_C_IDENTIFIER "DISCOVERY_MINGW_${header}" var)
    find_path(${var} NAMES ${header} PATHS ${DISCOVERY_MINGW_PREFIXES} PATH_SUFFIXES include
      NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${${var}})
  endfunction()

  find_library(DISCOVERY_MINGW_ZLIB NAMES libz.a REQUIRED)  # the static zlib, not the DLL's import library
  add_library(ZLIB::ZLIB STATIC IMPORTED)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${DISCOVERY_MINGW_ZLIB})
  discovery_mingw_import(OpenSSL::Crypto libcrypto.a LINK ${DISCOVERY_WIN_SYSTEM_LIBS})
  discovery_mingw_import(OpenSSL::SSL libssl.a LINK OpenSSL::Crypto)
  discovery_mingw_import(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB
    LINK OpenSSL::SSL ZLIB::ZLIB ${DISCOVERY_WIN_SYSTEM_LIBS})
  discovery_mingw_import(LibArchive::LibArchive libarchive_static.a DEFINES LIBARCHIVE_STATIC LINK ZLIB::ZLIB)
  discovery_mingw_import(yaml-cpp::yaml-cpp libyaml-cpp.a)
  discovery_mingw_import(PkgConfig::RE2 libre2.a LINK Threads::Threads)
  discovery_mingw_headers(nlohmann_json::nlohmann_json nlohmann/json.hpp)
  discovery_mingw_headers(CLI11::CLI11 CLI/CLI.hpp)
  discovery_mingw_headers(PkgConfig::TOMLPP toml++/toml.h)
  if(DISCOVERY_BUILD_TESTS)
    find_package(GTest CONFIG REQUIRED PATHS ${DISCOVERY_MINGW_PREFIXES} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
endif()

# The test sources built for the target OS (used by discovery_test): tests of facilities that
# exist on one OS only live in *_posix_test.cpp or *_win_test.cpp and are built only there.
# The development backend is not built for Windows: sources that need it (or cpp-httplib)
# are left out there.
function(discovery_os_test_sources var)
  set(kept "")
  foreach(src IN LISTS ${var})
    if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
      if(src MATCHES "_posix_test\\.cpp$")
        continue()
      endif()
      file(STRINGS ${src} needs_backend LIMIT_COUNT 1
        REGEX "#include [<\"]([a-z_/]*/)?(httplib|test_backend|test_pki|devbackend_process)\\.h")
      if(needs_backend)
        continue()
      endif()
    elseif(src MATCHES "_win_test\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${src})
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()
# --- end of the Windows part ------------------------------------------------------------------

# --- Linux: the Debian packages ---------------------------------------------------------------
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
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
endif()

# Adds a unit-test executable registered with CTest:
#   discovery_test(name SOURCES ... LIBS ... LABELS ... THREADED_SUITES Suite... COMPILE_OPTIONS ...)
# Nothing is made when no source is left for the target OS.
# THREADED_SUITES names the test suites that start threads, directly or through the code
# under test; their tests also carry the label "threads" (the ThreadSanitizer pass runs
# that label), and the executable becomes part of the target "threaded_tests".
function(discovery_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;THREADED_SUITES;COMPILE_OPTIONS" ${ARGN})
  discovery_os_test_sources(T_SOURCES)
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${T_COMPILE_OPTIONS})
  # RE2 adds -pthread to its users' compile flags, which the shared precompiled header
  # was not built with: such a test compiles its headers itself.
  if(NOT "PkgConfig::RE2" IN_LIST T_LIBS)
    discovery_use_pch(${name} tests)
  endif()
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
# subfolder, with the implementations of the target OS (*_win.cpp on Windows, *_posix.cpp
# elsewhere). DEPS are linked PUBLIC (their headers show in this library's headers),
# PRIVATE_DEPS privately.
#   discovery_library(discovery_scanner DEPS discovery_core ... PRIVATE_DEPS PkgConfig::RE2 ...)
function(discovery_library name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win\\.cpp$")
  endif()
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
