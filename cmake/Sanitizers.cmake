# Sanitizer and fuzzing builds. Both need every object of the test binaries instrumented,
# so the flags go on globally.
if(TVC_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TVC_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TVC_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TVC_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(TVC_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TVC_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(TVC_FUZZ_SECONDS 20 CACHE STRING "How long ctest runs each fuzz target")

# tvc_add_fuzzer(name SOURCES file... LIBS lib... [SEEDS folder] [MAX_LEN bytes])
# A libFuzzer target (only with TVC_FUZZ) and a ctest entry, label "fuzz", that runs it for
# TVC_FUZZ_SECONDS from the committed seeds; new inputs go to the build tree, not the seeds.
# Without MAX_LEN libFuzzer makes inputs no longer than its largest seed or 4096 bytes.
# Each run, and each of libFuzzer's workers, has folders of its own (HOME, data, cache,
# runtime, temporary: tests/testutil/privatefolders.h): two runs of one target at once,
# from the same seeds, never share a settings file.
function(tvc_add_fuzzer name)
  if(NOT TVC_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SEEDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  set(max_len "")
  if(ARG_MAX_LEN)
    set(max_len "-max_len=${ARG_MAX_LEN}")
  endif()
  add_executable(${name} ${ARG_SOURCES}
    ${PROJECT_SOURCE_DIR}/tests/testutil/privatefolders.cpp ${PROJECT_SOURCE_DIR}/tests/testutil/fuzzfolders.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus-${name})
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${corpus}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${TVC_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${max_len} '${corpus}' ${ARG_SEEDS}")
  math(EXPR timeout "${TVC_FUZZ_SECONDS} + 120")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT ${timeout}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
