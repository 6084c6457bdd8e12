# Helpers shared by every folder's CMakeLists.txt.

# The warnings of our own code. They are errors only where a preset says so (dev, asan
# and tsan set CMAKE_COMPILE_WARNING_AS_ERROR); a packager's or user's build keeps
# them as warnings, and every configuration is expected to build without any.
#
# g++ 12 reports a bogus -Wrestrict (a __builtin_memcpy that "may overlap" by about
# 2^63 bytes) when it inlines std::string's operator+ and replace() at -O2/-O3 (GCC
# bugs 105329 and 105651). For the g++ 12 series only, and only when optimising, that
# one check is switched off; every other warning stays.
function(ledra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
  endif()
endfunction()

# ledra_library(Name SOURCES a.cpp b.cpp [PUBLIC_DEPS x ...] [DEPS y ...])
# A static library whose public headers live in <folder>/include.
#   PUBLIC_DEPS: what the library's public headers include (their users get it too).
#   DEPS:        what only the sources use; linked PRIVATE (a static library still
#                passes it on to the final link, but not its headers).
# The library's tests (ledra_library_tests) link both lists, so fixtures may use
# what the library uses.
function(ledra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # Headers only (so far): everything the headers use is public.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  set_property(TARGET ${name} PROPERTY LEDRA_PRIVATE_DEPS ${ARG_DEPS})
  ledra_warnings(${name})
endfunction()

# The CTest limit of every test case, in seconds. It only ends a test that hangs.
# Sanitizer builds run several times slower (the package test needs some 250 s of 300
# on a quiet machine), so theirs is three times as long.
set(LEDRA_TEST_TIMEOUT 300)
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(LEDRA_TEST_TIMEOUT 900)
endif()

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
    PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${LEDRA_TEST_TIMEOUT})
endfunction()

# ledra_webengine_tests(NameTests LABELS <label>... [TESTS <regex>] [IN_PROGRAM])
# The discovered tests of a test binary that start Qt WebEngine (all of them, or those
# whose names match TESTS). They carry the label `webengine` beside their own (CTest
# lists them with `ctest -L webengine`). Those that start it in their own process run
# headless (offscreen, no GPU; no Chromium sandbox as root, where it cannot start)
# whatever environment CTest has, and take turns, so that a busy machine cannot starve
# one Chromium of them. IN_PROGRAM: the engine runs in the program that the tests start
# on an X server of their own, with the environment they give it; only the label and
# the sanitizer option below apply.
# Under the address sanitizer: Qt WebEngine's own code frees some objects through a
# pointer of another class than it made them with ("new-delete-type-mismatch" inside
# libQt6WebEngineCore, none of our code on the stack). That one check is off for these
# tests only (appended to any ASAN_OPTIONS of the caller); every other check stays.
# Call it after the binary's ledra_test() or gtest_discover_tests(): the script runs
# once CTest has listed the tests (a list value does not survive the PROPERTIES of
# gtest_discover_tests).
function(ledra_webengine_tests name)
  cmake_parse_arguments(ARG "IN_PROGRAM" "TESTS" "LABELS" ${ARGN})
  set(properties "LABELS \"${ARG_LABELS};webengine\"")
  if(NOT ARG_IN_PROGRAM)
    set(environment "QT_QPA_PLATFORM=offscreen" "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      list(APPEND environment "QTWEBENGINE_DISABLE_SANDBOX=1")
    endif()
    string(APPEND properties " ENVIRONMENT \"${environment}\" RESOURCE_LOCK webengine")
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    string(APPEND properties " ENVIRONMENT_MODIFICATION \"ASAN_OPTIONS=string_append::new_delete_type_mismatch=0\"")
  endif()
  if(NOT ARG_TESTS)
    set(ARG_TESTS ".")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}WebEngine.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  if(test MATCHES \"${ARG_TESTS}\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES ${properties})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# ledra_validator_tests(NameTests TESTS <regex>)
# The discovered tests of a test binary that run the official CII rules
# (../shared/validators/validate-cii, whose rule sets run in Java). A JVM keeps about two
# cores busy while it starts and compiles the rules, so CTest counts two processors for
# each of these tests and runs fewer tests beside them; those that check many documents
# use the validator's batch form (one JVM per rule set, Support/CIIValidator.h).
# Call it after the binary's ledra_test() or gtest_discover_tests().
function(ledra_validator_tests name)
  cmake_parse_arguments(ARG "" "TESTS" "" ${ARGN})
  ledra_test_processors(${name} COUNT 2 TESTS "${ARG_TESTS}" SUFFIX Validator)
endfunction()

# ledra_test_processors(NameTests COUNT <n> TESTS <regex> [SUFFIX <word>])
# CTest counts <n> processors for the discovered tests of a test binary that match
# <regex>, and runs fewer tests beside them. Call it after the binary's ledra_test() or
# gtest_discover_tests().
function(ledra_test_processors name)
  cmake_parse_arguments(ARG "" "COUNT;TESTS;SUFFIX" "" ${ARGN})
  if(NOT ARG_SUFFIX)
    set(ARG_SUFFIX Processors)
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}${ARG_SUFFIX}.cmake)
  file(WRITE ${script}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  if(test MATCHES \"${ARG_TESTS}\")\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES PROCESSORS ${ARG_COUNT})\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# ledra_library_tests(Lib): the test folder of a library. *Tests.cpp form the unit
# binary <Lib>Tests; integration/*.cpp (real files, real processes) form
# <Lib>IntegrationTests.
function(ledra_library_tests lib)
  file(GLOB unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  file(GLOB integration_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/integration/*.cpp)
  get_target_property(private_deps ${lib} LEDRA_PRIVATE_DEPS)
  if(NOT private_deps)
    set(private_deps)
  endif()
  if(unit_sources)
    ledra_test(${lib}Tests SOURCES ${unit_sources} DEPS ${lib} ${private_deps} LABELS unit)
  endif()
  if(integration_sources)
    ledra_test(${lib}IntegrationTests SOURCES ${integration_sources} DEPS ${lib} ${private_deps} LABELS integration)
  endif()
endfunction()

# The program's resources (fonts, the rendering bundle) in the build tree and, relative
# to the installation prefix, in the installation: beside the executable's bin/, in a
# folder of its own that is not the user's data folder share/ledra (XDG_DATA_HOME/ledra
# holds the invoice database when the prefix is ~/.local).
set(LEDRA_RESOURCES_DIR share/ledra-app)
# The program's loadable modules (Qt WebEngine's pages), the same way under the build
# folder and the prefix.
set(LEDRA_MODULES_DIR lib/ledra/modules)

# Fonts that Debian's font packages ship are linked, not copied: in the build tree
# <folder>/<name> links to the system file; the installation links again, relative when
# the font lies under the prefix (/usr/share/fonts under /usr, as Debian's policy asks)
# and absolute otherwise (a prefix such as ~/.local). Readers follow the links; the
# renderer copies what they point to beside its page. Each font names the Debian package
# that ships it: the package's Depends are made from these names (global property
# LEDRA_FONT_PACKAGES, read by LedraPackaging.cmake), so no link can dangle on a
# machine that installed the package.
#   ledra_linked_fonts(<outputs variable> FOLDER <build folder> DESTINATION <install folder>
#                      FONTS <absolute font path>|<Debian package> ...)
function(ledra_linked_fonts outputs_var)
  cmake_parse_arguments(arg "" "FOLDER;DESTINATION" "FONTS" ${ARGN})
  string(MAKE_C_IDENTIFIER "${arg_DESTINATION}" staging)
  set(staging ${PROJECT_BINARY_DIR}/font-links/${staging})
  set(outputs)
  foreach(entry IN LISTS arg_FONTS)
    string(REPLACE "|" ";" entry "${entry}")
    list(LENGTH entry fields)
    if(NOT fields EQUAL 2)
      message(FATAL_ERROR "ledra_linked_fonts: \"${entry}\" is not <font path>|<Debian package>")
    endif()
    list(GET entry 0 font)
    list(GET entry 1 package)
    if(NOT EXISTS ${font})
      message(FATAL_ERROR "${font} is missing: install ${package} (scripts/setup-deps)")
    endif()
    set_property(GLOBAL APPEND PROPERTY LEDRA_FONT_PACKAGES ${package})
    get_filename_component(name ${font} NAME)
    add_custom_command(OUTPUT ${arg_FOLDER}/${name}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_FOLDER}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${arg_FOLDER}/${name}
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${font} ${arg_FOLDER}/${name}
      DEPENDS ${font} VERBATIM)
    list(APPEND outputs ${arg_FOLDER}/${name})
    install(CODE "
      set(folder \"\${CMAKE_INSTALL_PREFIX}/${arg_DESTINATION}\")
      string(FIND \"${font}\" \"\${CMAKE_INSTALL_PREFIX}/\" at)
      if(at EQUAL 0)
        file(RELATIVE_PATH target \"\${folder}\" \"${font}\")
      else()
        set(target \"${font}\")
      endif()
      file(MAKE_DIRECTORY \"${staging}\")
      file(REMOVE \"${staging}/${name}\")
      file(CREATE_LINK \"\${target}\" \"${staging}/${name}\" SYMBOLIC)
      file(INSTALL \"${staging}/${name}\" DESTINATION \"\${folder}\")
    ")
  endforeach()
  set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
