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

# Tests that take fixed ports (7071, 10000-10002, 7079, ...) run each in a network
# namespace of its own (tests/support/nsrun), so that they run beside each other and beside
# other test runs on this machine. Where this machine makes none (not root, unshare
# refused) they run one at a time, under one lock they share; -DCORVANE_TEST_NETNS=OFF
# asks for that too.
set(CORVANE_NSRUN ${PROJECT_SOURCE_DIR}/tests/support/nsrun)
if(NOT DEFINED CORVANE_TEST_NETNS)
  execute_process(COMMAND ${CORVANE_NSRUN} --check RESULT_VARIABLE netns_rc OUTPUT_QUIET ERROR_QUIET)
  if(netns_rc EQUAL 0)
    set(CORVANE_TEST_NETNS ON)
  else()
    set(CORVANE_TEST_NETNS OFF)
    message(STATUS "No network namespace for the tests: those on fixed ports run one at a time")
  endif()
endif()

# The ctest properties of a test on fixed ports: `serial` when it must run alone even so
# (outside a namespace only: the shared lock stands in), `processors` the cores it keeps
# busy at once. Sets `out` in the caller.
function(corvane_fixed_ports_props out serial processors)
  set(props)
  if(CORVANE_TEST_NETNS)
    if(processors)
      list(APPEND props PROCESSORS ${processors})
    endif()
  else()
    list(APPEND props RESOURCE_LOCK fixed_ports)
    if(serial)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# A test executable: every *_test.cpp of a tests sub-folder, run by ctest.
# FIXED_PORTS names the fixed ports its tests take (7071, 10000, ...): they run through
# tests/support/nsrun. PROCESSORS is how many cores one of its tests keeps busy.
function(corvane_tests name)
  cmake_parse_arguments(T "RUN_SERIAL" "TIMEOUT;PROCESSORS" "LIBS;FIXED_PORTS;SOURCES" ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} corvane_testsupport GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${CORVANE_TEST_COMPILE_OPTIONS})
  if(CORVANE_UNITY_TESTS)
    # Most of a test file's compile time is the headers every file of its program includes:
    # compiled in batches, a program pays for them a few times instead of once per file.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Test files of one batch each have their own anonymous namespace; g++ warns when a
    # type from one is used in a member of another, which batching makes look shared.
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_FIXED_PORTS)
    # gtest_discover_tests puts a target's emulator before the program, both when it lists
    # the tests and in every test it adds.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CORVANE_NSRUN})
    corvane_fixed_ports_props(port_props "${T_RUN_SERIAL}" "${T_PROCESSORS}")
    list(APPEND props ${port_props})
  else()
    if(T_RUN_SERIAL)
      list(APPEND props RUN_SERIAL TRUE)
    endif()
    if(T_PROCESSORS)
      list(APPEND props PROCESSORS ${T_PROCESSORS})
    endif()
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
