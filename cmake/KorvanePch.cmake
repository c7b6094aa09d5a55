# Precompiled headers: the third-party headers that nearly every source of a target reads (Qt, QCoro, nlohmann
# json, the standard library), parsed once per build instead of once per source. Only headers from outside the
# repository: a change to our own code never rebuilds a precompiled header.
#
#   korvane_use_pch(target SET core|qt|widgets|program|test)
#
#     core     Qt Core/Network, QCoro, json, std   (korvane_core, korvane_localpty)
#     qt       Qt Core/Gui/Widgets, std            (vardel)
#     widgets  core and Qt Gui/Widgets             (korvane_widgets, korvane_host)
#     program  widgets, for programs built with the build type's flags (the application's main(), the
#              benchmarks)
#     test     widgets and QtTest                  (every Qt test program; they link the Qt modules the header
#              was made with, since QtTest picks QApplication for QTEST_MAIN when Widgets is there)
#
# Each set is compiled once, with the flags of the first target that uses it, and every user must compile
# with the same code-generation flags (clang refuses a header made otherwise); the sets are split by that.
#
# The header's text and the compiler's working directory lie in a folder named by the text's hash under
# KORVANE_PCH_HOME, outside the checkout, because clang writes both paths into the precompiled header: made
# from the same place, it is the same file in every checkout, so a compiler cache shared between checkouts
# hits for every source that uses it.

set(KORVANE_PCH_HOME "$ENV{HOME}/.cache/korvane-pch" CACHE PATH
    "Folder of the precompiled headers' texts, shared by every checkout on the machine")

set(_pch_std
    <algorithm> <array> <chrono> <cmath> <cstring> <deque> <exception> <functional> <limits> <map> <memory>
    <optional> <stdexcept> <string> <utility> <vector>)
set(_pch_qt_core
    <QByteArray> <QDateTime> <QFuture> <QHash> <QJsonDocument> <QJsonObject> <QList> <QLoggingCategory> <QMap>
    <QObject> <QPointer> <QPromise> <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl>
    <QVariant>)
set(_pch_qt_widgets
    <QApplication> <QCheckBox> <QComboBox> <QDialog> <QEvent> <QFrame> <QHBoxLayout> <QKeyEvent> <QLabel>
    <QLineEdit> <QMouseEvent> <QPainter> <QPainterPath> <QPlainTextEdit> <QProgressBar> <QPushButton>
    <QScrollArea> <QScrollBar> <QStackedWidget> <QToolButton> <QVBoxLayout> <QWidget>)
set(_pch_async
    <QNetworkAccessManager> <QNetworkReply> <qcoro/qcorotask.h> <QCoroTask> <QCoroFuture> <qcoro/qcorosignal.h>
    <QCoroTimer> <QCoroNetworkReply> <nlohmann/json.hpp>)

set(KORVANE_PCH_SET_core ${_pch_std} ${_pch_qt_core} ${_pch_async})
set(KORVANE_PCH_SET_qt ${_pch_std} ${_pch_qt_core} ${_pch_qt_widgets})
set(KORVANE_PCH_SET_widgets ${_pch_std} ${_pch_qt_core} ${_pch_qt_widgets} ${_pch_async})
set(KORVANE_PCH_SET_program ${KORVANE_PCH_SET_widgets})
set(KORVANE_PCH_SET_test ${KORVANE_PCH_SET_widgets} <QtTest> <QSignalSpy> <QTemporaryDir> <QProcess> <QTcpServer>
    <QTcpSocket>)

function(_korvane_make_pch set target)
  set(_pch ${CMAKE_BINARY_DIR}/pch/${set}.pch)
  set(KORVANE_PCH_FILE_${set} ${_pch} PARENT_SCOPE)

  set(_text "// Precompiled header of Korvane (the ${set} set). Written by cmake/KorvanePch.cmake.\n")
  foreach(_h ${KORVANE_PCH_SET_${set}})
    string(APPEND _text "#include ${_h}\n")
  endforeach()
  string(SHA1 _key "${_text}")
  string(SUBSTRING ${_key} 0 16 _key)
  set(_home ${KORVANE_PCH_HOME}/${_key})
  # The text in the build folder is the one the build depends on; it is copied to the shared folder each time
  # the header is made (a cleaned cache folder is written again).
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${set}.hxx CONTENT "${_text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/empty.cxx CONTENT "")

  string(TOUPPER "${CMAKE_BUILD_TYPE}" _config)
  separate_arguments(_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_config}}")
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set(_pic -fPIE)
  else()
    set(_pic -fPIC)
  endif()
  set(_launcher "")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(_launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  # The target's own folders are left out: the headers are all found in the system's, and a folder of the
  # checkout written into the header would make it differ between checkouts. So is the header itself.
  # Flags in the order CMake gives them to the target's sources.
  set(_defs "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>>")
  # The compiler's own folders stay out too, as CMake leaves them out (else #include_next breaks).
  set(_skip "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  foreach(_dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
    list(APPEND _skip "${_dir}/?$")
  endforeach()
  list(JOIN _skip "|" _skip)
  string(REGEX REPLACE "([.+])" "[\\1]" _skip "${_skip}")
  set(_incs "$<REMOVE_DUPLICATES:$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^(${_skip})>>")
  set(_opts "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>")
  add_custom_command(OUTPUT ${_pch}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_home}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/pch/${set}.hxx ${_home}/pch.hxx
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/pch/empty.cxx ${_home}/pch.cxx
    COMMAND ${_launcher} ${CMAKE_CXX_COMPILER} -working-directory ${_home}
            ${_flags} ${_pic} "${_opts}"
            "$<$<BOOL:${_defs}>:-D$<JOIN:${_defs},;-D>>"
            "$<$<BOOL:${_incs}>:-isystem;$<JOIN:${_incs},;-isystem;>>"
            -std=c++${CMAKE_CXX_STANDARD}
            -fpch-instantiate-templates -Xclang -fno-pch-timestamp -Xclang -emit-pch
            -Xclang -include -Xclang ${_home}/pch.hxx -x c++-header
            -MD -MF ${_pch}.d -c ${_home}/pch.cxx -o ${_pch}
    DEPENDS ${CMAKE_BINARY_DIR}/pch/${set}.hxx
    DEPFILE ${_pch}.d
    COMMENT "Precompiling the ${set} headers"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(korvane_pch_${set} DEPENDS ${_pch})
endfunction()

# The first user of a set gives the flags it is made with.
function(korvane_use_pch target)
  cmake_parse_arguments(P "" "SET" "" ${ARGN})
  if(NOT TARGET korvane_pch_${P_SET})
    _korvane_make_pch(${P_SET} ${target})
    set_property(GLOBAL PROPERTY KORVANE_PCH_FILE_${P_SET} ${KORVANE_PCH_FILE_${P_SET}})
  endif()
  get_property(_pch GLOBAL PROPERTY KORVANE_PCH_FILE_${P_SET})
  add_dependencies(${target} korvane_pch_${P_SET})
  # On the target's own sources (not on those that Qt's helpers add in targets of their own), which compile
  # again when the header is made again.
  get_target_property(_sources ${target} SOURCES)
  foreach(_src ${_sources})
    if(_src MATCHES "\\.cpp$")
      set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} APPEND_STRING PROPERTY
                   COMPILE_FLAGS " -Xclang -include-pch -Xclang ${_pch}")
      set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${_pch})
    endif()
  endforeach()
endfunction()

# Every Qt test program: the test set, and the modules that set was made for.
function(korvane_test_pch_for target)
  target_link_libraries(${target} PRIVATE Qt6::Test Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network
                                          nlohmann_json::nlohmann_json)
  korvane_use_pch(${target} SET test)
endfunction()

# A program built with the build type's flags (the application's main(), a benchmark): the program set, and the
# modules that set was made for (the first user gives the folders it is made with).
function(korvane_program_pch_for target)
  target_link_libraries(${target} PRIVATE Qt6::Widgets Qt6::Network QCoro6::Core QCoro6::Network
                                          nlohmann_json::nlohmann_json)
  korvane_use_pch(${target} SET program)
endfunction()

# Compiles `header` ahead of each source of `target`, after its precompiled header.
function(korvane_include_first target header)
  get_target_property(_sources ${target} SOURCES)
  foreach(_src ${_sources})
    if(_src MATCHES "\\.cpp$")
      set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} APPEND_STRING PROPERTY COMPILE_FLAGS " -include ${header}")
      set_property(SOURCE ${_src} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${header})
    endif()
  endforeach()
endfunction()
