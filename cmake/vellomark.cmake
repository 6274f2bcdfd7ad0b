# vm_library(<name> SOURCES ... [DEPS ...])  -> static library vm_<name>
#
# A library exposes the headers of its own folder only, under their usual
# spelling ("storage/message_file.h"): the build tree gets a folder per layer
# holding links to that folder's headers, and that folder is the library's
# public include path. A library therefore sees its own headers and those of the
# layers it links, and an include that runs upward fails to compile.
function(vm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vm_${name} STATIC ${A_SOURCES})
  file(RELATIVE_PATH layer ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(exposed ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${exposed})
  file(MAKE_DIRECTORY ${exposed}/${layer})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(h IN LISTS headers)
    get_filename_component(leaf ${h} NAME)
    file(CREATE_LINK ${h} ${exposed}/${layer}/${leaf} SYMBOLIC)
  endforeach()
  target_include_directories(vm_${name} PUBLIC ${exposed})
  target_compile_options(vm_${name} PRIVATE -Wall -Wextra -Wshadow)
  target_link_libraries(vm_${name} PUBLIC ${A_DEPS})
endfunction()

# vm_test(<name> LABEL unit|server|gui|fuzz SOURCES ... [DEPS ...] [TIMEOUT s])
function(vm_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "vm_test(${name}) needs a LABEL")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wshadow)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VM_SHARED_NNTP="${CMAKE_SOURCE_DIR}/../shared/nntp")
  if(NOT A_LABEL STREQUAL "gui")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
  # A lock wait past its limit is a deadlock: in tests it aborts (see Lock).
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "VM_STALL_ABORT=1")
  if(A_LABEL STREQUAL "server")
    # Without an INN server every case skips; show that as skipped, not passed.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endif()
  if(A_LABEL STREQUAL "gui")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=60000")
  endif()
endfunction()

# vm_bench(<name> SOURCES ... [DEPS ...])  -> build/bench/bench_<name>
function(vm_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${A_SOURCES})
  target_compile_options(bench_${name} PRIVATE -Wall -Wextra -Wshadow)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(bench_${name} PRIVATE
    VM_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures"
    VM_SHARED_NNTP="${CMAKE_SOURCE_DIR}/../shared/nntp")
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vm_fuzz(<name> SOURCES ... [DEPS ...] [OPTIONS ...]): a libFuzzer target (clang, VM_FUZZ=ON) run by
# CTest for VM_FUZZ_SECONDS on the corpus in tests/fuzz/corpus/<name>, label fuzz.
set(VM_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs under CTest")
function(vm_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;OPTIONS" ${ARGN})
  add_executable(fuzz_${name} ${A_SOURCES})
  target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  list(JOIN A_OPTIONS " " extra)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.dict)
    set(extra "${extra} -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.dict")
  endif()
  # New inputs go to a scratch folder, so a test run never rewrites the kept corpus.
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            sh -c "mkdir -p '${CMAKE_BINARY_DIR}/fuzz-new/${name}' && exec $<TARGET_FILE:fuzz_${name}> -max_total_time=${VM_FUZZ_SECONDS} -rss_limit_mb=2048 ${extra} '${CMAKE_BINARY_DIR}/fuzz-new/${name}' '${corpus}'")
  set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
