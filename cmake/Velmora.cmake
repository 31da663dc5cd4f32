# Shared build settings of every Velmora target.

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -ffp-contract=off)
  if(VELMORA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    # A sanitized program is started anew for every test; as a position-dependent executable it needs none
    # of the thousands of start-up relocations that cost a third of each start.
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
endfunction()

# velmora_library(<folder> [DEPS <targets>...])
# One static library per subsystem folder, from every .cpp below it.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "^main/")
  if(NOT sources)
    # Headers only so far.
    add_library(velmora_${name} INTERFACE)
    target_include_directories(velmora_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(velmora_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(velmora_${name} STATIC ${sources})
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS})
  velmora_warnings(velmora_${name})
  if(VELMORA_SANITIZE)
    target_link_options(velmora_${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# velmora_test(<folder> [DEPS <targets>...])
# One test executable per tests/ folder; each test links only the library it tests
# (plus what that library needs).
function(velmora_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(velmora_${name}_tests ${sources})
  if(VELMORA_SANITIZE)
    target_sources(velmora_${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/SanitizerDefaults.cpp)
  endif()
  target_link_libraries(velmora_${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(velmora_${name}_tests PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  velmora_warnings(velmora_${name}_tests)
  include(GoogleTest)
  # One variable per property: the discovered tests' properties are passed on item by item, so a list of
  # two variables would lose the second.
  gtest_discover_tests(velmora_${name}_tests
    PROPERTIES ENVIRONMENT "SDL_VIDEODRIVER=offscreen" ENVIRONMENT_MODIFICATION "SDL_AUDIODRIVER=set:dummy"
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()
