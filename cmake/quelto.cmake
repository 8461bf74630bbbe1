# Shared helpers for the per-folder libraries, tests and benchmarks.

# The precompiled header: the standard library and nlohmann, compiled once and reused by every target.
add_library(quelto_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(quelto_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
target_precompile_headers(quelto_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)

# quelto_library(<name> SOURCES ... DEPS ...): the static library quelto_<name> of src/<name>/.
function(quelto_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quelto_${name} STATIC ${Q_SOURCES})
  target_include_directories(quelto_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quelto_${name} PUBLIC ${Q_DEPS})
  target_precompile_headers(quelto_${name} REUSE_FROM quelto_pch)
endfunction()

# quelto_test(<folder> SOURCES ... DEPS ...): one GoogleTest binary per folder, labelled with the folder.
function(quelto_test folder)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(test_${folder} ${Q_SOURCES})
  target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${folder} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(test_${folder} REUSE_FROM quelto_pch)
  gtest_discover_tests(test_${folder}
    PROPERTIES LABELS ${folder} ENVIRONMENT "QUELTO_TEST_BIN_DIR=${CMAKE_BINARY_DIR};${Q_ENV}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# quelto_bench(<name> SOURCES ... DEPS ...): a Google Benchmark binary, built but not run by the tests.
function(quelto_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${Q_SOURCES})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(bench_${name} PRIVATE ${Q_DEPS} benchmark::benchmark)
endfunction()

include(GoogleTest)
