# Shared settings of every target: C++20, warnings, reproducible floating point,
# the project root as include root.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

option(VORPEX_CHECKS "Enable the kernel's invariant checks (VORPEX_INVARIANT)" OFF)
# Every warning in our own targets is an error, in every preset and in a
# plain build of any build type, so that the code stays free of them.
# Third-party code builds with its own flags, and its headers come in through
# imported targets as system headers, whose warnings the compilers do not
# report.
option(VORPEX_WARNINGS_AS_ERRORS "Stop the build of our own targets at any compiler warning" ON)

function(vorpex_apply_settings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off -fno-fast-math)
  if(VORPEX_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(VORPEX_CHECKS)
    target_compile_definitions(${target} PUBLIC VORPEX_CHECKS=1)
  endif()
endfunction()

# vorpex_library(<name> [DEPENDS <targets>...] [TEST_DEPENDS <targets>...])
#
# Builds the folder's *.cpp and detail/*.cpp into the library vorpex_<name>
# (an INTERFACE library while the folder has headers only) and, when the
# folder has tests/*.cpp, the test program <name>_tests registered with CTest.
# Files in tests/support/ form the folder's test-only helper library
# vorpex_<name>_testsupport, which tests of other folders and the benchmark
# programs may link too (in a build without tests it is built only for the
# benchmarks that link it).
# Files tests/support/*Environment.cpp form the object library
# vorpex_<name>_testenvironment instead: a GoogleTest environment registers
# itself from an object that nothing references, which a static library would
# drop. It is linked whole into the folder's test program; other folders name
# it in TEST_DEPENDS.
# A "/" in name becomes "_" in target names (lattice/output: vorpex_lattice_output).
function(vorpex_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS" ${ARGN})
  string(REPLACE "/" "_" flat ${name})
  set(lib vorpex_${flat})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/detail/*.cpp)
  if(sources)
    add_library(${lib} STATIC ${sources})
    vorpex_apply_settings(${lib})
    target_link_libraries(${lib} PUBLIC ${ARG_DEPENDS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${ARG_DEPENDS})
  endif()

  if(NOT VORPEX_BUILD_TESTS AND NOT VORPEX_BUILD_BENCH)
    return()
  endif()

  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  file(GLOB environment CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*Environment.cpp)
  if(environment)
    list(REMOVE_ITEM support ${environment})
  endif()
  if(support)
    if(VORPEX_BUILD_TESTS)
      add_library(${lib}_testsupport STATIC ${support})
    else()
      add_library(${lib}_testsupport STATIC EXCLUDE_FROM_ALL ${support})
    endif()
    vorpex_apply_settings(${lib}_testsupport)
    target_link_libraries(${lib}_testsupport PUBLIC ${lib} GTest::gtest)
  endif()

  if(NOT VORPEX_BUILD_TESTS)
    return()
  endif()

  if(environment)
    add_library(${lib}_testenvironment OBJECT ${environment})
    vorpex_apply_settings(${lib}_testenvironment)
    target_link_libraries(${lib}_testenvironment PUBLIC ${lib} GTest::gtest)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(exe ${flat}_tests)
    add_executable(${exe} ${tests})
    vorpex_apply_settings(${exe})
    target_link_libraries(${exe} PRIVATE ${lib} ${ARG_TEST_DEPENDS} GTest::gtest_main GTest::gmock)
    if(support)
      target_link_libraries(${exe} PRIVATE ${lib}_testsupport)
    endif()
    if(environment)
      target_link_libraries(${exe} PRIVATE ${lib}_testenvironment)
    endif()
    target_compile_definitions(${exe} PRIVATE
      VORPEX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    # The listing runs when ctest starts; a sanitizer build's start-up on a
    # loaded machine takes longer than the default 5 s.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300 LABELS ${name})
  endif()
endfunction()

# vorpex_benchmark(<name> <sources>... DEPENDS <targets>...)
# A Google Benchmark program in bench/; never registered with CTest.
function(vorpex_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  vorpex_apply_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} benchmark::benchmark)
endfunction()

# vorpex_program(<target>)
# One of the system's two programs, VorpexCMD and VorpexGUI: built into the
# build's bin/ folder, so that the front end finds the generator beside
# itself, and installed together into <prefix>/bin (cmake --install).
include(GNUInstallDirs)
set(VORPEX_PROGRAM_DIR ${PROJECT_BINARY_DIR}/bin)
function(vorpex_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VORPEX_PROGRAM_DIR})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
