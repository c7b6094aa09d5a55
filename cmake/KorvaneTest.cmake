# One place registers every test with its environment.
#
#   korvane_add_test(name SOURCES a.cpp b.cpp LIBS lib... [ENV "K=V;K2=V2"] [LAUNCHER cmd...] [ARGS arg...]
#                    [KIND qt|gtest] [LABELS l...] [TIMEOUT s above the usual limit] [SANITIZE s...] [SHARDS n])
#
# ARGS go to the program (a QtTest program: the functions or rows to run).
# SHARDS n registers the program as n tests, name_1 ... name_n, that ctest runs side by side: each gets
# KORVANE_TEST_SHARD (its number) and KORVANE_TEST_SHARDS (n) and runs that shard of the program's functions
# (tests/support/TestShards.h). For a long program whose functions need no state of each other.
# KIND qt (default) links QtTest; KIND gtest links GoogleTest with its main(). SANITIZE (e.g. address undefined)
# compiles the program's own sources with those sanitizers, without the precompiled header (made without them), and
# links their runtime; a first report ends the run. Every test runs with
# LANG=C.UTF-8 and QT_QPA_PLATFORM=offscreen, and finds the repository's fakes and fixtures through
# KORVANE_SOURCE_DIR. A LAUNCHER wraps the test binary (for example the keyring session).
#
# Test programs are built to be run, not stepped through: without optimisation or debug information (the
# libraries they test keep the build type's flags; korvane_test_code below).
# Their moc runs are korvane_moc's (cmake/KorvaneMoc.cmake), like every target's.

set(KORVANE_KEYRING_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/fixtures/with-keyring.sh)

# Time limits catch a hang and nothing else: the suite runs on loaded two-core machines, where a program that
# takes a minute alone takes several. A test program ends within KORVANE_TEST_TIMEOUT seconds (TIMEOUT may only
# raise it), and so does each QtTest function (QtTest's own watchdog, raised with it).
set(KORVANE_TEST_TIMEOUT 900)
math(EXPR KORVANE_TEST_TIMEOUT_MS "${KORVANE_TEST_TIMEOUT} * 1000")

# The build options of code that exists only for the tests: the test programs and their support libraries.
# A test program is linked without the libraries' debug information (it keeps their symbols, so stack traces
# still name functions): a tenth of the size, a third of the linker's time. lld links it on one thread, since
# the build links many at once.
function(korvane_test_code target)
  target_compile_options(${target} PRIVATE -O0 -g0)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
    if(KORVANE_LLD)
      target_link_options(${target} PRIVATE -Wl,--threads=1)
    endif()
  endif()
endfunction()

# The programs that run longest, with their seconds on a loaded two-core machine. ctest starts tests in the order
# of their cost, measured in earlier runs of the same build folder; a fresh folder has none, and without these a
# long program that happens to be registered late starts last and runs alone at the end. Only the order counts.
set(KORVANE_TEST_COSTS
    tst_hostaccess_host_memcheck=600 tst_provisioning_host_3=330 tst_provisioning_host_1=315
    tst_provisioning_host_2=285 tst_provisioning_host_4=200 tst_throwawayhost=100 tst_provisioning=80
    tst_sftpsession=80 tst_provisioning_os=75 tst_aicompose=70 tst_aislash=65 tst_homescreen_1=60
    tst_homescreen_2=60 tst_homescreen_3=60 tst_agentclient=55 tst_tmuxsessions=50 tst_sftpbrowser=50
    tst_workspacepanel=45)

function(korvane_add_test name)
  cmake_parse_arguments(T "" "KIND;TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;LAUNCHER;ARGS;LABELS;SANITIZE" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND qt)
  endif()
  add_executable(${name} ${T_SOURCES})
  korvane_test_code(${name})
  if(T_KIND STREQUAL "gtest")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    korvane_moc(${name})
    if(T_SANITIZE)
      target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network
                                            nlohmann_json::nlohmann_json)
    else()
      korvane_test_pch_for(${name})
    endif()
    # QtTest's waits catch hangs only (tests/support/TryLimits.h).
    korvane_include_first(${name} ${CMAKE_SOURCE_DIR}/tests/support/TryLimits.h)
  endif()
  if(TARGET testsupport AND T_KIND STREQUAL "qt")
    target_link_libraries(${name} PRIVATE testsupport)
  endif()
  if(T_SANITIZE)
    string(REPLACE ";" "," _san "${T_SANITIZE}")
    target_compile_options(${name} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${name} PRIVATE -fsanitize=${_san})
    # Qt and the system libraries keep what they allocate to the end: no leak report.
    list(APPEND T_ENV "ASAN_OPTIONS=detect_leaks=0" "UBSAN_OPTIONS=print_stacktrace=1")
  endif()
  # QtTest's watchdog follows the program's limit: a program given more time gives its functions more too (five
  # sixths of it, so the watchdog's stack trace comes before ctest ends the program).
  set(_watchdog_ms ${KORVANE_TEST_TIMEOUT_MS})
  if(T_TIMEOUT AND T_TIMEOUT GREATER KORVANE_TEST_TIMEOUT)
    math(EXPR _watchdog_ms "${T_TIMEOUT} * 1000 * 5 / 6")
  endif()
  set(_env "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "QT_QPA_PLATFORM=offscreen"
           "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}"
           "QTEST_FUNCTION_TIMEOUT=${_watchdog_ms}" ${T_ENV})
  set(_tests ${name})
  if(T_SHARDS)
    set(_tests "")
    foreach(_shard RANGE 1 ${T_SHARDS})
      list(APPEND _tests ${name}_${_shard})
    endforeach()
  endif()
  foreach(_test ${_tests})
    add_test(NAME ${_test} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> ${T_ARGS})
    if(T_SHARDS)
      string(REGEX MATCH "[0-9]+$" _shard ${_test})
      set_tests_properties(${_test} PROPERTIES ENVIRONMENT
                           "${_env};KORVANE_TEST_SHARD=${_shard};KORVANE_TEST_SHARDS=${T_SHARDS}")
    else()
      set_tests_properties(${_test} PROPERTIES ENVIRONMENT "${_env}")
    endif()
    if(T_TIMEOUT AND T_TIMEOUT GREATER KORVANE_TEST_TIMEOUT)
      set_tests_properties(${_test} PROPERTIES TIMEOUT ${T_TIMEOUT})
    else()
      set_tests_properties(${_test} PROPERTIES TIMEOUT ${KORVANE_TEST_TIMEOUT})
    endif()
    if(T_LABELS)
      set_tests_properties(${_test} PROPERTIES LABELS "${T_LABELS}")
    endif()
    foreach(_cost ${KORVANE_TEST_COSTS})
      if(_cost MATCHES "^${_test}=([0-9]+)$")
        set_tests_properties(${_test} PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
endfunction()
