# Checks the layers inside korvane's core by the #include lines of its sources (run with cmake -P):
#   utils     may include nothing of the application but utils
#   models    may include utils and models
#   config    may include utils, models and config
#   services  may include utils, models, config, l10n and services
#   providers may include all of the above and providers
#   providers/state (the registry and the holders' shapes) may include no other folder of providers, and the
#               other folders of providers include each other one way only (the list further down)
# and no core folder includes screens/ or widgets/; in korvane_widgets, widgets/ never includes screens/ (the
# screens put widgets together, never the other way round). Fails naming every include that breaks a rule.
#
# The sections of screens/ stand side by side: no file in screens/<a>/ includes one in screens/<b>/, except the
# home's section list (screens/home/HomeSections.h), through which every section brings its panel and dialogs.
# A part two sections share lives in widgets/ (widgets/common, widgets/dialogs); the whole window, which puts
# the sign-in, vault and home screens together, lives in the composition root (host/).
#
# A holder takes its dependencies, never the whole registry: no header under providers/ names `ProviderRegistry&`
# except the composition headers, which are ProviderRegistry.h itself and the headers whose name ends in
# Providers.h (each feature's declares its providers and the builders of its holders' dependencies, which read
# them from the registry; AppProviders.h wires the core). Fails naming every holder header that takes it.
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
  if(name STREQUAL "ProviderRegistry.h" OR name MATCHES "Providers\\.h$")
    continue()
  endif()
  file(STRINGS "${file}" _takes REGEX "ProviderRegistry[ \t]*&")
  if(_takes)
    file(RELATIVE_PATH _rel "${KORVANE_DIR}" "${file}")
    string(APPEND _breaks "  ${_rel}: a holder header takes ProviderRegistry& (give the holder a "
                          "Dependencies struct of what it uses; only ProviderRegistry.h and *Providers.h, "
                          "which compose the core, may take the registry)\n")
  endif()
endforeach()

# The folders of providers/ depend one way. Each may include, of the other folders of providers/, only those
# listed for it below (a folder missing from the list fails too): state (the registry and the holders' shapes) stands
# on none, platform (the facilities and single services) on state, each feature on the features below it, and app,
# the composition root, on all of them while none includes it. Where a lower feature needs something of a higher
# one, it declares an interface that the higher one implements: the host store closes a host's tabs through
# HostTabsCloser (hosts), the sign-in state locks the vault and empties the tab list through SignOutVault and
# SignOutTabs (auth), the host actions open tabs and pick workspaces through HostTabsOpener and HostWorkspaces
# (hosts), the assistant's terminal hooks read the tab list through AiPanelTabs (assistant).
set(_provider_folders state platform settings devices auth vault keys sftp hosts tabs workspaces assistant forwarding
    snippets teams home app)
set(_providers_may_include_state)
set(_providers_may_include_platform   state)
set(_providers_may_include_settings   state platform)
set(_providers_may_include_devices    state platform settings)
set(_providers_may_include_auth       state platform settings devices)
set(_providers_may_include_vault      state platform auth)
set(_providers_may_include_keys       state platform vault)
set(_providers_may_include_sftp       state)
set(_providers_may_include_hosts      state platform devices vault keys)
set(_providers_may_include_tabs       state platform settings auth vault keys hosts)
set(_providers_may_include_workspaces state platform auth hosts tabs)
set(_providers_may_include_assistant  state platform settings auth vault tabs)
set(_providers_may_include_forwarding state platform auth vault keys hosts tabs)
set(_providers_may_include_snippets   state platform vault keys tabs)
set(_providers_may_include_teams      state platform settings auth hosts tabs)
set(_providers_may_include_home       state platform settings devices auth keys hosts tabs workspaces forwarding
    snippets teams)
set(_providers_may_include_app        ${_provider_folders})
list(REMOVE_ITEM _providers_may_include_app app)

# The list itself runs one way: no two folders may include each other.
foreach(a ${_provider_folders})
  foreach(b ${_providers_may_include_${a}})
    if(a STRLESS b AND a IN_LIST _providers_may_include_${b})
      string(APPEND _breaks "  cmake/CheckCoreLayers.cmake: providers/${a} and providers/${b} may include each other "
                            "(keep one direction; the other goes through an interface)\n")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE _files "${KORVANE_DIR}/providers/*.h" "${KORVANE_DIR}/providers/*.cpp")
foreach(file ${_files})
  file(RELATIVE_PATH rel "${KORVANE_DIR}" "${file}")
  string(REGEX REPLACE "^providers/([^/]+)/.*$" "\\1" own "${rel}")
  if(NOT own IN_LIST _provider_folders)
    string(APPEND _breaks "  ${rel}: providers/${own} is not in the list of provider folders (add it with the "
                          "folders it may include)\n")
    continue()
  endif()
  file(STRINGS "${file}" _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"providers/[^\"]+\"")
  foreach(line ${_includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" included "${line}")
    string(REGEX REPLACE "^providers/([^/]+)/.*$" "\\1" other "${included}")
    if(NOT other STREQUAL own AND NOT other IN_LIST _providers_may_include_${own})
      string(APPEND _breaks "  ${rel}: providers/${own} includes \"${included}\" (providers/${own} may include "
                            "only: ${_providers_may_include_${own}})\n")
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
