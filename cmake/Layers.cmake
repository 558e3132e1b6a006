# One static library per source folder. The sources are globbed so that a new
# file needs no CMake edit; a folder that has no sources yet becomes an
# interface library so that dependants still link.
function(corvane_layer name)
  cmake_parse_arguments(L "" "" "DIRS;DEPS;RECURSE_DIRS;EXCLUDE;FILES" ${ARGN})
  set(srcs ${L_FILES})
  foreach(d IN LISTS L_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(d IN LISTS L_RECURSE_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(x IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM srcs ${x})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# A test executable: every *_test.cpp of a tests sub-folder, run by ctest.
# RESOURCE_LOCK names fixed ports the tests take (port7071, port10000, …).
function(corvane_tests name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT" "LIBS;RESOURCE_LOCK;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_testsupport GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${CORVANE_TEST_COMPILE_OPTIONS})
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(T_RESOURCE_LOCK)
    # PROPERTIES reaches the discovered tests as one flat list, which splits a list of
    # locks into words. A script ctest reads after the discovered tests gives each of
    # them every lock by name instead.
    set(locks_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${locks_file}"
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${T_RESOURCE_LOCK}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${locks_file}")
  endif()
endfunction()
