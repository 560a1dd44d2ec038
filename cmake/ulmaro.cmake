# Helpers shared by every area's CMakeLists.

# ulmaro_area(<name> [DEPS ...]): one static library per area, made of every
# source in the area's folder tree, with includes rooted at src/emu.
function(ulmaro_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;SUBDIRS_EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_SUBDIRS_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  add_library(ulmaro_${name} STATIC ${sources})
  target_include_directories(ulmaro_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src/emu)
  target_link_libraries(ulmaro_${name} PUBLIC ${ARG_DEPS})
endfunction()

# How long one test may run before CTest fails it, in seconds; a hang must fail, not stall the
# run. Instrumented builds run slower and scale every limit.
if(NOT ULMARO_TEST_TIMEOUT_SCALE)
  set(ULMARO_TEST_TIMEOUT_SCALE 1)
endif()
function(ulmaro_test_timeout out seconds)
  math(EXPR scaled "${seconds} * ${ULMARO_TEST_TIMEOUT_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()
ulmaro_test_timeout(ULMARO_UNIT_TEST_TIMEOUT 120)

# ulmaro_area_tests(<area> [DEPS ...]): one GoogleTest executable per area,
# made of every source under tests/<area>. Parameterised tests are named by the
# names their instantiation gives, never by the bytes of their parameters.
function(ulmaro_area_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${area}_tests ${sources})
  target_link_libraries(${area}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  # Helpers shared by every area's tests: #include "support/...".
  target_include_directories(${area}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${area}_tests PRIVATE
    ULMARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ULMARO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${area}_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS ${area} TIMEOUT ${ULMARO_UNIT_TEST_TIMEOUT})
endfunction()

