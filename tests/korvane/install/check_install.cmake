# Installs the build into a fresh temporary prefix and checks the layout an installed Korvane needs:
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch folder> -DAGENT_ASSET=<korvane-agent-os-arch>
#         [-DWINDOWS_AGENT_ASSET=korvane-agent-windows-amd64.exe] -P check_install.cmake
# The prefix path holds a blank on purpose: the menu entry must still name the program correctly.
# Fails with the first thing that is wrong; a missing tool names scripts/install-deps.sh.

foreach(var BUILD_DIR PREFIX AGENT_ASSET)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}\n${err}")
endif()

set(app "${PREFIX}/lib/korvane")

# 1. Files in their places.
foreach(path
    "${app}/korvane"
    "${app}/libkorvane-vt.so"
    "${app}/assets/logo.svg"
    "${app}/assets/agent-bins/${AGENT_ASSET}"
    "${PREFIX}/bin/korvane"
    "${PREFIX}/share/applications/korvane.desktop"
    "${PREFIX}/share/icons/hicolor/scalable/apps/korvane.svg")
  if(NOT EXISTS "${path}")
    fail("missing after install: ${path}")
  endif()
endforeach()
if(WINDOWS_AGENT_ASSET AND NOT EXISTS "${app}/assets/agent-bins/${WINDOWS_AGENT_ASSET}")
  fail("the Windows agent build was made but not installed: ${app}/assets/agent-bins/${WINDOWS_AGENT_ASSET}")
endif()
if(NOT IS_SYMLINK "${PREFIX}/bin/korvane")
  fail("${PREFIX}/bin/korvane should be a link to the program beside its engine")
endif()
file(READ_SYMLINK "${PREFIX}/bin/korvane" target)
if(NOT target STREQUAL "../lib/korvane/korvane")
  fail("bin/korvane points at '${target}', not at ../lib/korvane/korvane (a relative link survives moving the prefix)")
endif()

# 2. Nothing installed points back into the build tree.
find_program(READELF readelf)
if(NOT READELF)
  fail("readelf missing (binutils): run scripts/install-deps.sh")
endif()
foreach(binary "${app}/korvane" "${app}/libkorvane-vt.so" "${app}/assets/agent-bins/${AGENT_ASSET}")
  execute_process(COMMAND "${READELF}" -d "${binary}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${binary} is not an ELF file")
  endif()
  string(FIND "${dynamic}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    fail("${binary} still searches the build tree for its libraries:\n${dynamic}")
  endif()
endforeach()
execute_process(COMMAND "${READELF}" --dyn-syms -W "${app}/libkorvane-vt.so" OUTPUT_VARIABLE symbols)
if(NOT symbols MATCHES "ghostty_terminal_new")
  fail("libkorvane-vt.so does not export the engine's entry points")
endif()

# 3. The menu entry: valid, registers the korvane: scheme, starts the installed program with the address.
file(READ "${PREFIX}/share/applications/korvane.desktop" desktop)
foreach(line
    "MimeType=x-scheme-handler/korvane;"
    "Exec=\"${PREFIX}/bin/korvane\" %u"
    "TryExec=${PREFIX}/bin/korvane"
    "Icon=korvane"
    "Type=Application")
  string(FIND "${desktop}" "\n${line}\n" at)
  if(at EQUAL -1)
    fail("korvane.desktop lacks the line '${line}':\n${desktop}")
  endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  fail("desktop-file-validate missing (desktop-file-utils): run scripts/install-deps.sh")
endif()
execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/korvane.desktop"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  fail("korvane.desktop is not a valid menu entry:\n${out}${err}")
endif()
set(cache "${PREFIX}/share/applications/mimeinfo.cache")
if(NOT EXISTS "${cache}")
  fail("the desktop database of the prefix was not refreshed (no mimeinfo.cache): run scripts/install-deps.sh")
endif()
file(READ "${cache}" mimeinfo)
if(NOT mimeinfo MATCHES "x-scheme-handler/korvane=korvane.desktop;")
  fail("mimeinfo.cache does not send korvane: addresses to korvane.desktop:\n${mimeinfo}")
endif()

# 4. The installed programs start: the application through its link on PATH, with no display at all, and the
#    agent build it carries.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                        "--unset=LD_LIBRARY_PATH" "${PREFIX}/bin/korvane" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^korvane [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  fail("the installed korvane --version answered ${rc}: '${out}' ${err}")
endif()
execute_process(COMMAND "${app}/assets/agent-bins/${AGENT_ASSET}" version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR out STREQUAL "")
  fail("the installed agent ${AGENT_ASSET} did not answer 'version' (${rc}): ${out} ${err}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed layout checked")
