# Checks the layers inside korvane's core by the #include lines of its sources (run with cmake -P):
#   utils     may include nothing of the application but utils
#   models    may include utils and models
#   config    may include utils, models and config
#   services  may include utils, models, config, l10n and services
#   providers may include all of the above and providers
#   providers/state (the registry and the holders' shapes) may include no other folder of providers
# and no core folder includes screens/ or widgets/; in korvane_widgets, widgets/ never includes screens/ (the
# screens put widgets together, never the other way round). Fails naming every include that breaks a rule.
#
# The sections of screens/ stand side by side: no file in screens/<a>/ includes one in screens/<b>/, except the
# home's section list (screens/home/HomeSections.h), through which every section brings its panel and dialogs.
# A part two sections share lives in widgets/ (widgets/common, widgets/dialogs); the whole window, which puts
# the sign-in, vault and home screens together, lives in the composition root (host/).
#
# A holder takes its dependencies, never the whole registry: no header under providers/ names `ProviderRegistry&`
# except the composition headers, which are ProviderRegistry.h itself, the headers whose name ends in
# Providers.h (they declare providers and wire the core: AppProviders.h, EventLogProviders.h) and
# HolderDependencies.h (it reads the dependencies of the holders a screen owns). Fails naming every holder header
# that takes it.
#
# Views name roles, never colours: no source under screens/ or widgets/ but the theme's own (widgets/ThemeStyle.*)
# writes a colour (a "#RRGGBB" literal, rgb()/rgba() in a sheet, a QColor made from numbers or a Qt colour name);
# they take theirs from the theme (ThemeStyle.h's roles, tones and colour functions).
#
# No source of korvane includes QCoro's signal wait (<QCoroSignal>, <qcoro/qcorosignal.h>, or the <QCoroCore> and
# <QCoro> headers that bring it): its qCoro(sender, &signal) resumes a finished wait a second time. waitForSignal
# (utils/SignalWait.h) is the one wait for a signal.
#
#   cmake -DKORVANE_DIR=<repo>/korvane -P CheckCoreLayers.cmake

cmake_minimum_required(VERSION 3.20)

if(NOT KORVANE_DIR)
  message(FATAL_ERROR "KORVANE_DIR is not set")
endif()

set(_forbidden_utils     config models services providers l10n screens widgets)
set(_forbidden_models    config services providers l10n screens widgets)
set(_forbidden_config    services providers screens widgets)
set(_forbidden_services  providers screens widgets)
set(_forbidden_providers screens widgets)
set(_forbidden_widgets   screens)

set(_breaks "")
foreach(layer utils models config services providers widgets)
  file(GLOB_RECURSE _files "${KORVANE_DIR}/${layer}/*.h" "${KORVANE_DIR}/${layer}/*.cpp" "${KORVANE_DIR}/${layer}/*.in")
  foreach(file ${_files})
    file(STRINGS "${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${_includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
      string(REGEX MATCH "^[^/]+/" folder "${included}")
      string(REGEX REPLACE "/$" "" folder "${folder}")
      if(folder AND folder IN_LIST _forbidden_${layer})
        file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
        string(APPEND _breaks "  ${rel}: ${layer} includes \"${included}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE _files "${KORVANE_DIR}/screens/*.h" "${KORVANE_DIR}/screens/*.cpp")
foreach(file ${_files})
  file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
  string(REGEX MATCH "^screens/[^/]+/" own "${rel}")
  file(STRINGS "${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"screens/[^\"]+\"")
  foreach(line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    string(REGEX MATCH "^screens/[^/]+/" other "${included}")
    if(NOT other STREQUAL own AND NOT included STREQUAL "screens/home/HomeSections.h")
      string(APPEND _breaks "  ${rel}: includes \"${included}\" of another section (move what both use to "
                            "widgets/common)\n")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE _holder_headers "${KORVANE_DIR}/providers/*.h")
foreach(file ${_holder_headers})
  get_filename_component(name "${file}" NAME)
  if(name STREQUAL "ProviderRegistry.h" OR name MATCHES "Providers\\.h$" OR name STREQUAL "HolderDependencies.h")
    continue()
  endif()
  file(STRINGS "${file}" _takes REGEX "ProviderRegistry[ \t]*&")
  if(_takes)
    file(RELATIVE_PATH _rel "${KORVANE_DIR}" "${file}")
    string(APPEND _breaks "  ${_rel}: a holder header takes ProviderRegistry& (give the holder a "
                          "Dependencies struct of what it uses; only ProviderRegistry.h, *Providers.h and "
                          "HolderDependencies.h, which compose the core, may take the registry)\n")
  endif()
endforeach()

# The feature folders of providers stand on providers/state, never the other way round.
file(GLOB_RECURSE _files "${KORVANE_DIR}/providers/state/*.h" "${KORVANE_DIR}/providers/state/*.cpp")
foreach(file ${_files})
  file(STRINGS "${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"providers/[^\"]+\"")
  foreach(line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    if(NOT included MATCHES "^providers/state/")
      file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
      string(APPEND _breaks "  ${rel}: providers/state includes \"${included}\"\n")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE _files "${KORVANE_DIR}/*.h" "${KORVANE_DIR}/*.cpp")
foreach(file ${_files})
  file(STRINGS "${file}" _includes
       REGEX "^[ \t]*#[ \t]*include[ \t]*<(QCoroSignal|QCoroCore|QCoro|qcoro/qcorosignal\\.h|qcoro/qcorocore\\.h|qcoro/qcoro\\.h)>")
  if(_includes)
    file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
    string(APPEND _breaks "  ${rel}: includes QCoro's signal wait (use waitForSignal of utils/SignalWait.h)\n")
  endif()
endforeach()

file(GLOB_RECURSE _files "${KORVANE_DIR}/screens/*.h" "${KORVANE_DIR}/screens/*.cpp" "${KORVANE_DIR}/widgets/*.h"
     "${KORVANE_DIR}/widgets/*.cpp")
foreach(file ${_files})
  file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
  if(rel MATCHES "^widgets/ThemeStyle\\.")
    continue()
  endif()
  file(STRINGS "${file}" _colours
       REGEX "#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]([^0-9A-Za-z_]|$)|rgba?\\(|QColor[ \t]*[({][ \t]*[0-9]|Qt::(white|black|red|green|blue|yellow|cyan|magenta|gray|darkGray|lightGray)([^A-Za-z]|$)")
  foreach(line ${_colours})
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    string(STRIP "${line}" line)
    string(APPEND _breaks "  ${rel}: names a colour (take it from the theme): ${line}\n")
  endforeach()
endforeach()

if(_breaks)
  message(FATAL_ERROR "Layer rules of korvane broken:\n${_breaks}")
endif()
message(STATUS "Korvane's layers hold")
