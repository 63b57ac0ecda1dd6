# tvc_end_logger_with_app(target): the test ends the logger with its application object, if
# it logged at all (testutil/endlogger.cpp). tvc_add_unit_test does this for its tests; a test
# built with add_executable calls it itself.
function(tvc_end_logger_with_app target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/testutil/endlogger.cpp)
  target_link_libraries(${target} PRIVATE qslog)
endfunction()

# tvc_add_unit_test(name source... LIBS lib... [LABELS label...] [TIMEOUT seconds])
# A QtTest executable registered with ctest under the label "unit". It runs in folders of its
# own process (HOME, data, cache, runtime, temporary: testutil/privatefolders.h), which the
# processes it starts share, so that two copies of the suite never meet in a file.
function(tvc_add_unit_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS}
    ${PROJECT_SOURCE_DIR}/tests/testutil/privatefolders.cpp ${PROJECT_SOURCE_DIR}/tests/testutil/testfolders.cpp)
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  tvc_end_logger_with_app(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The limit only ends a hang. Under a sanitizer a test runs several times slower, under
  # ThreadSanitizer beside a second suite ten times (the picture hold test: 24 s -> over 240 s).
  if(TVC_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
  endif()
  # QtTest's own limit per test function (5 min) would end a slow function on a loaded
  # machine before the test's: the test's limit is the one.
  math(EXPR function_timeout_ms "${ARG_TIMEOUT} * 1000")
  set_tests_properties(${name} PROPERTIES
    LABELS "unit;${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp ignore_noninstrumented_modules=1 halt_on_error=1;UBSAN_OPTIONS=print_stacktrace=1 halt_on_error=1")
endfunction()

# The families in which the tests that measure text run, each as the desktop's sans-serif
# (scripts/setup.sh installs them): the usual defaults of Linux desktops.
set(TVC_TEST_FONTS "DejaVu Sans" "Noto Sans" "Liberation Sans")

# tvc_add_font_runs(test function...)
# Runs these functions of a unit test (those that start with TVC_REQUIRE_DESKTOP_SANS,
# tests/testutil/desktopsans.h) once more per family of TVC_TEST_FONTS, as <test>:<family
# without blanks>, with the test's own labels, time-out and environment, and the family as
# the desktop's sans-serif: a fontconfig user file (XDG_CONFIG_HOME) that prefers it, as a
# desktop's font settings write one. Call it after anything that adds to the test's
# environment (tvc_check_leaks).
function(tvc_add_font_runs test)
  get_test_property(${test} LABELS labels)
  get_test_property(${test} TIMEOUT timeout)
  get_test_property(${test} ENVIRONMENT environment)
  foreach(TVC_DESKTOP_SANS ${TVC_TEST_FONTS})
    string(REPLACE " " "" tag "${TVC_DESKTOP_SANS}")
    set(config_home ${CMAKE_BINARY_DIR}/tests/fonts/${tag})
    configure_file(${PROJECT_SOURCE_DIR}/tests/testutil/desktopsans.conf.in ${config_home}/fontconfig/fonts.conf
      @ONLY)
    add_test(NAME ${test}:${tag} COMMAND ${test} ${ARGN})
    set_tests_properties(${test}:${tag} PROPERTIES
      LABELS "${labels};fonts"
      TIMEOUT ${timeout}
      ENVIRONMENT "${environment};XDG_CONFIG_HOME=${config_home};TVC_DESKTOP_SANS=${TVC_DESKTOP_SANS}")
  endforeach()
endfunction()

# tvc_add_rig_test(name script [TIMEOUT seconds] [LABELS ...] [ARGS ...])
# A Python test that drives the program, probes and fakes in the rig (namespaces, Xvfb,
# PulseAudio), with the script's arguments. It needs root for the namespaces.
function(tvc_add_rig_test name script)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ARGS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} -u ${script} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS "rig;${ARG_LABELS}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TVC_BUILD_DIR=${CMAKE_BINARY_DIR};TVC_SOURCE_DIR=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests;PYTHONDONTWRITEBYTECODE=1")
endfunction()

# tvc_add_probe(name source... LIBS lib...)
# A probe: a small program in tests/tools/ that drives one component from the command line
# for the rig tests. Built with the program; rig tests find it in ${TVC_BUILD_DIR}/tests/tools/.
function(tvc_add_probe name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/tools)
endfunction()

# tvc_check_leaks(test...)
# In the ASan build these unit tests also fail on a leak of our own (the suite otherwise runs
# with leak detection off); what Qt's platform plug-in keeps until exit is suppressed
# (tests/lsan.supp).
function(tvc_check_leaks)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0")
  endforeach()
endfunction()
