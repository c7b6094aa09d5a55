# One place registers every test with its environment.
#
#   korvane_add_test(name SOURCES a.cpp b.cpp LIBS lib... [ENV "K=V;K2=V2"] [LAUNCHER cmd...] [ARGS arg...]
#                    [KIND qt|gtest] [LABELS l...] [TIMEOUT s above the usual limit] [SANITIZE s...])
#
# ARGS go to the program (a QtTest program: the functions or rows to run). KIND qt (default) links QtTest; KIND
# gtest links GoogleTest with its main(). SANITIZE (e.g. address undefined) compiles the program's own sources with
# those sanitizers, without the precompiled header (made without them), and links their runtime; a first report
# ends the run. Every test runs with LANG=C.UTF-8 and QT_QPA_PLATFORM=offscreen, and finds the repository's fakes
# and fixtures through KORVANE_SOURCE_DIR. A LAUNCHER wraps the test binary (for example the keyring session).
#
# Test programs are built to be run, not stepped through: without optimisation or debug information (the
# libraries they test keep the build type's flags; korvane_test_code below).
# Their moc runs are their own (korvane_test_moc below) instead of AUTOMOC's.

set(KORVANE_KEYRING_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/fixtures/with-keyring.sh)

# Time limits catch a hang and nothing else: the suite runs on loaded two-core machines, where a program that
# takes a minute alone takes several. A test program ends within KORVANE_TEST_TIMEOUT seconds (TIMEOUT may only
# raise it), and so does each QtTest function (QtTest's own watchdog).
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

# moc for a Qt test program. AUTOMOC runs moc with every include path of the target, and moc then reads every
# header the file includes (seconds per test); the test's own classes need none of them. A file whose
# preprocessor conditions could hide a slot (#if, #ifdef) gets the include paths and definitions, as AUTOMOC
# would give them. Handles `#include "<name>.moc"` in a source and headers of the test that declare Q_OBJECT.
function(korvane_test_moc target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  set(_outdir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  set(_full_context
      "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
      "-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,;-D>")
  set(_generated "")
  foreach(src ${ARGN})
    get_filename_component(_abs ${src} ABSOLUTE)
    get_filename_component(_stem ${src} NAME_WE)
    file(STRINGS ${_abs} _conditions REGEX "^[ \t]*#[ \t]*if")
    set(_context "")
    if(_conditions)
      set(_context ${_full_context})
    endif()
    if(_abs MATCHES "\\.(h|hpp)$")
      file(STRINGS ${_abs} _qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(_qobject)
        set(_out ${_outdir}/moc_${_stem}.cpp)
        add_custom_command(OUTPUT ${_out}
          COMMAND Qt6::moc ${_context} -o ${_out} ${_abs}
          DEPENDS ${_abs} Qt6::moc COMMAND_EXPAND_LISTS VERBATIM)
        target_sources(${target} PRIVATE ${_out})
      endif()
    else()
      file(STRINGS ${_abs} _includes REGEX "^#include \"[^\"/]+\\.moc\"")
      foreach(_line ${_includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" _moc ${_line})
        set(_out ${_outdir}/${_moc})
        add_custom_command(OUTPUT ${_out}
          COMMAND Qt6::moc ${_context} -o ${_out} ${_abs}
          DEPENDS ${_abs} Qt6::moc COMMAND_EXPAND_LISTS VERBATIM)
        list(APPEND _generated ${_out})
      endforeach()
    endif()
  endforeach()
  if(_generated)
    # Included by the sources, never compiled on their own.
    set_source_files_properties(${_generated} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${_generated})
  endif()
  target_include_directories(${target} PRIVATE ${_outdir})
endfunction()

# The programs that run longest, with their seconds on a loaded two-core machine. ctest starts tests in the order
# of their cost, measured in earlier runs of the same build folder; a fresh folder has none, and without these a
# long program that happens to be registered late starts last and runs alone at the end. Only the order counts.
set(KORVANE_TEST_COSTS
    tst_provisioning_host=940 tst_hostaccess_host_memcheck=600 tst_throwawayhost=100 tst_provisioning=80
    tst_homescreen=80 tst_sftpsession=80 tst_provisioning_os=75 tst_aicompose=70 tst_aislash=65 tst_agentclient=55
    tst_tmuxsessions=50 tst_sftpbrowser=50 tst_workspacepanel=45)

function(korvane_add_test name)
  cmake_parse_arguments(T "" "KIND;TIMEOUT" "SOURCES;LIBS;ENV;LAUNCHER;ARGS;LABELS;SANITIZE" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND qt)
  endif()
  add_executable(${name} ${T_SOURCES})
  korvane_test_code(${name})
  if(T_KIND STREQUAL "gtest")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    korvane_test_moc(${name} ${T_SOURCES})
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
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> ${T_ARGS})
  set(_env "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "QT_QPA_PLATFORM=offscreen"
           "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}"
           "QTEST_FUNCTION_TIMEOUT=${KORVANE_TEST_TIMEOUT_MS}" ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  if(T_TIMEOUT AND T_TIMEOUT GREATER KORVANE_TEST_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${KORVANE_TEST_TIMEOUT})
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  foreach(_cost ${KORVANE_TEST_COSTS})
    if(_cost MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
