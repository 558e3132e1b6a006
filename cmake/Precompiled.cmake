# Precompiled headers: the standard and third-party headers most of the tree includes are
# compiled once, and every library and program of the tree reuses that one header; the
# tests reuse a second one that adds the test framework. Both are built with the flags of
# the targets that reuse them, so that the compiler accepts them (with -Winvalid-pch and
# -Werror a mismatch fails the build rather than going slow).
#
# Only headers from outside the project, named as system headers: a change to the
# project's own code never rebuilds them, and the header CMake writes holds no path of
# this clone. The compiler cache can then hand a fresh clone the very precompiled header
# it built for another one; the files that use it are cached by its bytes, which differ
# every time the compiler makes it anew.
option(CORVANE_PCH "Build and use the precompiled headers" ON)
set(CORVANE_PCH_HEADERS
  <algorithm>
  <any>
  <array>
  <atomic>
  <charconv>
  <chrono>
  <compare>
  <concepts>
  <condition_variable>
  <cstddef>
  <cstdint>
  <cstdio>
  <cstdlib>
  <cstring>
  <deque>
  <exception>
  <expected>
  <filesystem>
  <functional>
  <initializer_list>
  <iterator>
  <limits>
  <map>
  <memory>
  <mutex>
  <optional>
  <set>
  <span>
  <stdexcept>
  <string>
  <string_view>
  <system_error>
  <thread>
  <tuple>
  <type_traits>
  <typeindex>
  <unordered_map>
  <unordered_set>
  <utility>
  <variant>
  <vector>
  <boost/asio/any_io_executor.hpp>
  <boost/asio/awaitable.hpp>
  <fmt/format.h>
  <nlohmann/json.hpp>
)
set(CORVANE_TEST_PCH_HEADERS ${CORVANE_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# Every target defined in `dir` and the folders below it.
function(corvane_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    corvane_targets_below(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(corvane_precompile_all)
  if(NOT CORVANE_PCH)
    return()
  endif()
  set(pch ${PROJECT_SOURCE_DIR}/cmake/pch)
  add_library(corvane_pch OBJECT ${pch}/pch.cpp)
  target_precompile_headers(corvane_pch PRIVATE ${CORVANE_PCH_HEADERS})
  target_link_libraries(corvane_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt Boost::headers Threads::Threads)
  if(CORVANE_BUILD_TESTS)
    find_package(GTest REQUIRED)  # found in tests/, whose imported targets are not seen here
    add_library(corvane_test_pch OBJECT ${pch}/pch.cpp)
    target_precompile_headers(corvane_test_pch PRIVATE ${CORVANE_TEST_PCH_HEADERS})
    target_link_libraries(corvane_test_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt Boost::headers Threads::Threads GTest::gmock)
    target_compile_options(corvane_test_pch PRIVATE ${CORVANE_TEST_COMPILE_OPTIONS})
  endif()
  corvane_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$" OR t MATCHES "^corvane_(test_)?pch$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    # A small program that uses none of the tree's libraries (a bench's anchor) is left
    # as it is.
    if(NOT libs MATCHES "corvane_|vesk_chain")
      continue()
    endif()
    if(CORVANE_BUILD_TESTS AND libs MATCHES "GTest::")
      target_precompile_headers(${t} REUSE_FROM corvane_test_pch)
    else()
      target_precompile_headers(${t} REUSE_FROM corvane_pch)
    endif()
  endforeach()
endfunction()
