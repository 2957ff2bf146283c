# Every object and program of the tree is built as Debian builds its packages (the flags of
# DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags, with the -fcf-protection and
# -fstack-clash-protection that later dpkg releases add): position-independent executables,
# stack protector, fortified libc calls (they need the optimiser, so not in a Debug build and not
# under the sanitizers, which replace those calls), control-flow protection, and relocations made
# read-only at start. --as-needed keeps a program from loading a library it does not call.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(BRIMET_HARDENING_COMPILE_OPTIONS
  -fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat
  -Werror=format-security -Wdate-time)
set(BRIMET_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now -Wl,--as-needed)
add_compile_options(${BRIMET_HARDENING_COMPILE_OPTIONS})
if(NOT BRIMET_SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(${BRIMET_HARDENING_LINK_OPTIONS})

# brimet_program(NAME SOURCES... [DEPS libs...] [OUTPUT_NAME name]): a program the package ships
# (or one measured as if it were): built with the options above as a dynamically linked PIE,
# against Debian's shared libraries.
function(brimet_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  if(ARG_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
endfunction()

# brimet_library(NAME SOURCES... [DEPS libs...])
function(brimet_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# brimet_test(NAME SOURCES... [DEPS libs...]): one GoogleTest binary, discovered by CTest.
# The tests find the built programs through BRIMET_BIN_DIR.
function(brimet_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The source tree, for the tests' data: a definition, since a discovered test takes only one
  # environment entry.
  target_compile_definitions(${name} PRIVATE BRIMET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    PROPERTIES ENVIRONMENT "BRIMET_BIN_DIR=${BRIMET_BIN_DIR}"
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

set(BRIMET_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz target runs in the test command")

# brimet_fuzzer(NAME SOURCES... [DEPS libs...] [REGRESSIONS dir] [SEEDS dir]): a libFuzzer target,
# built only with BRIMET_FUZZ. CTest runs it for BRIMET_FUZZ_SECONDS from its seeds, and once over
# every kept regression input. One convention throughout: every target is declared in fuzz/, the
# target NAME_fuzz is built from NAME_fuzz.cc there, and its inputs lie in fuzz/seeds/ and
# fuzz/regressions/, a folder each.
function(brimet_fuzzer name)
  cmake_parse_arguments(ARG "" "REGRESSIONS;SEEDS" "SOURCES;DEPS;ARGS" ${ARGN})
  if(NOT name MATCHES "_fuzz$" OR NOT "${name}.cc" IN_LIST ARG_SOURCES)
    message(FATAL_ERROR "fuzz target ${name}: name it NAME_fuzz, built from NAME_fuzz.cc")
  endif()
  if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/fuzz")
    message(FATAL_ERROR "fuzz target ${name}: declare it in fuzz/, beside the other fuzz targets")
  endif()
  foreach(dir ${ARG_SEEDS} ${ARG_REGRESSIONS})
    if(NOT dir MATCHES "/fuzz/(seeds|regressions)/[A-Za-z0-9_]+$")
      message(FATAL_ERROR "fuzz target ${name}: keep its inputs in a folder of fuzz/seeds/ or fuzz/regressions/")
    endif()
  endforeach()
  if(NOT BRIMET_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  if(ARG_SEEDS)
    set(seeds ${ARG_SEEDS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${BRIMET_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${ARG_ARGS} ${corpus} ${seeds})
  if(ARG_REGRESSIONS)
    file(GLOB inputs LIST_DIRECTORIES false ${ARG_REGRESSIONS}/*)
    if(inputs)
      add_test(NAME fuzz.${name}.regressions COMMAND ${name} ${ARG_ARGS} ${inputs})
    endif()
  endif()
endfunction()

# brimet_check_shipped(TARGETS...): stops the configuration when a shipped program links the test
# support (brimet_testing*), directly or through one of its libraries.
function(brimet_links_testing target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(libs ${target} LINK_LIBRARIES)
  else()
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^brimet_testing")
      set(${out} TRUE PARENT_SCOPE)
      return()
    elseif(TARGET ${lib} AND lib MATCHES "^brimet_")
      brimet_links_testing(${lib} found)
      if(found)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(brimet_check_shipped)
  foreach(target ${ARGN})
    brimet_links_testing(${target} found)
    if(found)
      message(FATAL_ERROR "${target} is shipped but links brimet_testing (test support only)")
    endif()
  endforeach()
endfunction()

# brimet_build_like(TARGET MODEL [ALSO others...]): gives TARGET the compile and link settings
# that MODEL was given itself (options, definitions, position independence, link-time
# optimisation), so a benchmark's stand-in is built as the program it stands for. MODEL and the
# others must be defined already; the configuration stops when one of the others is built
# differently from MODEL, since the stand-in then stands for only one of them.
set(BRIMET_BUILD_PROPERTIES COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS LINK_OPTIONS
  LINK_FLAGS POSITION_INDEPENDENT_CODE INTERPROCEDURAL_OPTIMIZATION LINK_WHAT_YOU_USE)
function(brimet_build_like target model)
  cmake_parse_arguments(ARG "" "" "ALSO" ${ARGN})
  foreach(property ${BRIMET_BUILD_PROPERTIES})
    get_target_property(value ${model} ${property})
    if(NOT value)
      set(value "")
    endif()
    foreach(other ${ARG_ALSO})
      get_target_property(theirs ${other} ${property})
      if(NOT theirs)
        set(theirs "")
      endif()
      if(NOT "${theirs}" STREQUAL "${value}")
        message(FATAL_ERROR "${target} is built like ${model}, but ${other} differs in ${property}")
      endif()
    endforeach()
    if(NOT value STREQUAL "")
      set_property(TARGET ${target} PROPERTY ${property} ${value})
    endif()
  endforeach()
endfunction()
