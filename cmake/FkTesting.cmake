include(GoogleTest)

# The sanitizer build runs every test through tests/sanitizer/run.sh: the sanitizers' options
# for the test and all it starts, and a failure for any report one of them writes.
if(FK_SANITIZE)
  set(FK_TEST_LAUNCHER ${PROJECT_SOURCE_DIR}/tests/sanitizer/run.sh)
else()
  set(FK_TEST_LAUNCHER "")
endif()

# fk_discover_tests(<target> PROPERTIES <test properties...>): registers a GoogleTest
# executable's tests with ctest, each test a process of its own. In the sanitizer build a
# process costs a start and a leak check at its end, together more than all the tests
# themselves, so there the executable runs whole, split by GoogleTest's sharding into
# FK_SANITIZE_SHARDS ctest tests <target>/<shard> (two cores stay busy), through
# FK_TEST_LAUNCHER.
set(FK_SANITIZE_SHARDS 2)
function(fk_discover_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  if(NOT FK_TEST_LAUNCHER)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()
  math(EXPR last "${FK_SANITIZE_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${target}/${shard} COMMAND ${FK_TEST_LAUNCHER} $<TARGET_FILE:${target}>)
    set_tests_properties(${target}/${shard} PROPERTIES ${ARG_PROPERTIES})
    set_property(TEST ${target}/${shard} APPEND PROPERTY ENVIRONMENT
                 GTEST_TOTAL_SHARDS=${FK_SANITIZE_SHARDS} GTEST_SHARD_INDEX=${shard})
  endforeach()
endfunction()

# fk_unit_tests(<name> DIR <folder> LIBS <libs...>): one GoogleTest executable from every
# *.cpp in the folder, each test registered with ctest under the label "unit".
function(fk_unit_tests name)
  cmake_parse_arguments(ARG "" "DIR;LABEL" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE FK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             FK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  fk_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL})
endfunction()
