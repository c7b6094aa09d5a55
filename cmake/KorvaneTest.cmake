# One place registers every test with its environment.
#
#   korvane_add_test(name SOURCES a.cpp b.cpp LIBS lib... [ENV "K=V;K2=V2"] [LAUNCHER cmd...]
#                    [KIND qt|gtest] [LABELS l...] [TIMEOUT s])
#
# KIND qt (default) links QtTest; KIND gtest links GoogleTest with its main(). Every test runs with
# LANG=C.UTF-8 and QT_QPA_PLATFORM=offscreen, and finds the repository's fakes and fixtures through
# KORVANE_SOURCE_DIR. A LAUNCHER wraps the test binary (for example the keyring session).

set(KORVANE_KEYRING_LAUNCHER ${CMAKE_SOURCE_DIR}/tests/fixtures/with-keyring.sh)

function(korvane_add_test name)
  cmake_parse_arguments(T "" "KIND;TIMEOUT" "SOURCES;LIBS;ENV;LAUNCHER;LABELS" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND qt)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_KIND STREQUAL "gtest")
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  endif()
  if(TARGET testsupport AND T_KIND STREQUAL "qt")
    target_link_libraries(${name} PRIVATE testsupport)
  endif()
  add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  set(_env "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "QT_QPA_PLATFORM=offscreen"
           "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "KORVANE_BINARY_DIR=${CMAKE_BINARY_DIR}" ${T_ENV})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
