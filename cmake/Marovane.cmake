# Small helpers so that each folder's CMakeLists stays two lines per target.

set(MAROVANE_TESTDATA "/var/cache/marovane-testdata" CACHE PATH "Real photographs for tests")

# mv_library(name [SHARED|STATIC|INTERFACE] [SOURCES ...] [LIBS ...] [INCLUDES ...])
# Without SOURCES, every *.cpp of the current folder that is not a test or a
# main program is taken.
function(mv_library name)
  cmake_parse_arguments(A "SHARED;STATIC;INTERFACE" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT A_SOURCES AND NOT A_INTERFACE)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER A_SOURCES EXCLUDE REGEX "(_test|_main)\\.cpp$")
    if(NOT A_SOURCES)
      set(A_INTERFACE ON)
    endif()
  endif()
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_LIBS})
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${A_INCLUDES})
    return()
  endif()
  set(kind STATIC)
  if(A_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# mv_tests(name [SOURCES ...] LIBS ...) : one GoogleTest program of every
# *_test.cpp in the current folder. Engine tests run with DISPLAY unset so a
# test that needs a display fails loudly; pass DISPLAY to keep it (such tests
# carry the label "display"; scripts/test runs ctest under one xvfb-run).
# SANITIZE labels the tests for the AddressSanitizer run (scripts/sanitize.list).
function(mv_tests name)
  cmake_parse_arguments(A "DISPLAY;SANITIZE" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    MAROVANE_TESTDATA="${MAROVANE_TESTDATA}"
    MAROVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MAROVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(props TIMEOUT ${A_TIMEOUT})
  set(labels "")
  if(A_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  if(A_DISPLAY)
    list(APPEND labels display)
  else()
    list(APPEND props ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
