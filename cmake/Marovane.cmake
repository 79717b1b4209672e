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

# Window tests (mv_tests XVFB) may run each in a display of its own.
find_program(MV_XVFB_RUN xvfb-run)
option(MAROVANE_XVFB_TESTS "Run each window test under xvfb-run -a" OFF)

# mv_tests(name [SOURCES ...] LIBS ...) : one GoogleTest program of every
# *_test.cpp in the current folder. Engine tests run with DISPLAY unset so a
# test that needs a display fails loudly; pass DISPLAY to keep it (such tests
# carry the label "display"; scripts/test runs ctest under one xvfb-run).
# XVFB is DISPLAY for window programs that, with MAROVANE_XVFB_TESTS, run
# each test under an xvfb-run -a of its own (ctest without a display).
# SERIAL runs them alone (tests that read the screen back).
# SANITIZE labels the tests for the AddressSanitizer run (scripts/sanitize.list).
function(mv_tests name)
  cmake_parse_arguments(A "DISPLAY;SANITIZE;XVFB;SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(A_XVFB)
    set(A_DISPLAY ON)
  endif()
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
  if(A_XVFB AND MAROVANE_XVFB_TESTS AND MV_XVFB_RUN)
    # A 24-bit screen: GLX needs true colour.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${MV_XVFB_RUN};-a;-s;-screen 0 1280x1024x24")
  endif()
  target_compile_definitions(${name} PRIVATE
    MAROVANE_TESTDATA="${MAROVANE_TESTDATA}"
    MAROVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MAROVANE_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  set(labels "")
  if(A_SANITIZE)
    list(APPEND labels sanitize)
  endif()
  if(A_DISPLAY)
    list(APPEND labels display)
    # Without a display the tests skip, some of them from the program's
    # set-up, which GoogleTest does not mark per test.
    list(APPEND props SKIP_REGULAR_EXPRESSION "[[]  SKIPPED []]|needs a window system")
  else()
    list(APPEND props ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()
