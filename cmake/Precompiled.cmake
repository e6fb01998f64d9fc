# Precompiled headers for the heavy third-party headers (DISCOVERY_PCH). Each set is
# compiled once, in a small object library, and reused by every target that asks for it
# (a user must be compiled with the same flags, so a target whose own dependencies add
# compile flags, like RE2's -pthread in the scanner, cannot use them):
#   discovery_use_pch(target json)    nlohmann/json and the common standard headers
#   discovery_use_pch(target tests)   the same plus GoogleTest and GoogleMock
# Without DISCOVERY_PCH the call does nothing, and every source still includes what it uses.
# Off by default: ccache caches such compilations only with the sloppiness settings
# pch_defines and time_macros, which the scripts set (scripts/lib/buildenv.sh) and turn
# the option on.
option(DISCOVERY_PCH "Precompile the heavy third-party headers (json, gtest, gmock)" OFF)

set(DISCOVERY_PCH_JSON_HEADERS
  <nlohmann/json.hpp> <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <thread> <vector>)

if(DISCOVERY_PCH)
  set(pch_source ${CMAKE_CURRENT_BINARY_DIR}/discovery_pch.cpp)
  file(CONFIGURE OUTPUT ${pch_source} CONTENT "// Holds the precompiled headers only.\n")

  add_library(discovery_pch_json OBJECT ${pch_source})
  target_link_libraries(discovery_pch_json PRIVATE nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(discovery_pch_json PRIVATE ${DISCOVERY_PCH_JSON_HEADERS})

  if(DISCOVERY_BUILD_TESTS)
    add_library(discovery_pch_tests OBJECT ${pch_source})
    target_link_libraries(discovery_pch_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(discovery_pch_tests PRIVATE ${DISCOVERY_PCH_JSON_HEADERS} <gtest/gtest.h>
      <gmock/gmock.h>)
  endif()
endif()

function(discovery_use_pch target set)
  if(DISCOVERY_PCH)
    target_precompile_headers(${target} REUSE_FROM discovery_pch_${set})
  endif()
endfunction()
