# Helpers shared by every folder's CMakeLists.txt.

# Warnings are errors on our own code only.
function(ledra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# ledra_library(Name SOURCES a.cpp b.cpp DEPS Platform ...)
# A static library whose public headers live in <folder>/include.
function(ledra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Headers only (so far).
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  ledra_warnings(${name})
endfunction()

# ledra_test(NameTests SOURCES ... DEPS ... LABELS unit|integration|ui|e2e)
# One GoogleTest binary; every test case becomes its own CTest test.
# The label goes on every case; the source folder of the tests is passed as
# LEDRA_TEST_SOURCE_DIR, the build folder as LEDRA_BINARY_DIR.
function(ledra_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    LEDRA_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    LEDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LEDRA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  ledra_warnings(${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 300)
endfunction()

# ledra_library_tests(Lib): the test folder of a library. *Tests.cpp form the unit
# binary <Lib>Tests; integration/*.cpp (real files, real processes) form
# <Lib>IntegrationTests.
function(ledra_library_tests lib)
  file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  file(GLOB integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/integration/*.cpp)
  if(unit_sources)
    ledra_test(${lib}Tests SOURCES ${unit_sources} DEPS ${lib} LABELS unit)
  endif()
  if(integration_sources)
    ledra_test(${lib}IntegrationTests SOURCES ${integration_sources} DEPS ${lib} LABELS integration)
  endif()
endfunction()
