# fw_module(NAME [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Declares the static library fw_<NAME> of one subsystem. Without SOURCES it
# takes every .cpp of the calling folder. Headers are included as
# "<subsystem>/<file>.h" from src/; the lists written from the operation list
# as "engine/operations.inc" from the build tree.
function(fw_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(fw_${name} STATIC ${M_SOURCES})
  target_include_directories(fw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${FW_GEN_DIR})
  target_link_libraries(fw_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
endfunction()

# fw_test(NAME SOURCES ... DEPS ...): one GoogleTest executable registered with CTest.
function(fw_test name)
  # PROPERTIES: test properties every discovered test gets (RESOURCE_LOCK ...).
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  set(_props)
  if(T_PROPERTIES)
    set(_props PROPERTIES ${T_PROPERTIES})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} fw_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # A cross build lists its tests when they run (under the emulator), so
    # that building needs no emulator.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST ${_props})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES ${_props})
  endif()
endfunction()
