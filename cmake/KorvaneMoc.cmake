# moc for every target of ours, in place of AUTOMOC.
#
#   korvane_moc(target)
#
# AUTOMOC runs moc with every include path of the target, and moc then reads every header the file includes: the
# widgets alone took minutes of a two-core build, while the class declarations moc reads need none of those headers
# (the output is the same, byte for byte, without them). A file whose preprocessor conditions could hide a member
# (#if, #ifdef) gets the target's include paths and definitions, as AUTOMOC would give them.
#   - A header that declares Q_OBJECT, Q_GADGET or Q_NAMESPACE: its moc output is compiled in one generated source
#     of the target, <target>_moc/mocs.cpp (the way AUTOMOC's mocs_compilation.cpp holds them).
#   - A source that includes "<name>.moc": that file is generated beside the others and only the source includes it.
# Call it after every source is added to the target and before korvane_use_pch, so the generated source gets the
# precompiled header too.
function(korvane_moc target)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_srcdir ${target} SOURCE_DIR)
  get_target_property(_bindir ${target} BINARY_DIR)
  set(_outdir ${_bindir}/${target}_moc)
  set(_full_context
      "-I$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,;-I>"
      "-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,;-D>")
  set(_header_mocs "")
  set(_included_mocs "")
  foreach(_src ${_sources})
    if(NOT _src MATCHES "\\.(h|hpp|cpp)$")
      continue()
    endif()
    get_filename_component(_abs ${_src} ABSOLUTE BASE_DIR ${_srcdir})
    if(NOT EXISTS ${_abs})  # made by the build (generated texts): none of ours declares a QObject
      continue()
    endif()
    file(STRINGS ${_abs} _conditions REGEX "^[ \t]*#[ \t]*if")
    set(_context "")
    if(_conditions)
      set(_context ${_full_context})
    endif()
    if(_abs MATCHES "\\.(h|hpp)$")
      file(STRINGS ${_abs} _qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(NOT _qobject)
        continue()
      endif()
      # Named after the path inside the target's folder: two folders may hold headers of the same name.
      file(RELATIVE_PATH _rel ${_srcdir} ${_abs})
      if(_rel MATCHES "^\\.\\.")
        get_filename_component(_rel ${_abs} NAME)
      endif()
      string(REGEX REPLACE "\\.(h|hpp)$" "" _rel ${_rel})
      string(REPLACE "/" "_" _rel ${_rel})
      set(_out ${_outdir}/moc_${_rel}.cpp)
      list(APPEND _header_mocs ${_out})
    else()
      file(STRINGS ${_abs} _includes REGEX "^#include \"[^\"/]+\\.moc\"")
      if(NOT _includes)
        continue()
      endif()
      foreach(_line ${_includes})
        string(REGEX REPLACE "^#include \"([^\"]+)\".*$" "\\1" _moc ${_line})
        set(_out ${_outdir}/${_moc})
        list(APPEND _included_mocs ${_out})
      endforeach()
    endif()
    add_custom_command(OUTPUT ${_out}
      COMMAND Qt6::moc ${_context} -o ${_out} ${_abs}
      DEPENDS ${_abs} Qt6::moc COMMAND_EXPAND_LISTS VERBATIM)
  endforeach()
  set(_generated ${_header_mocs} ${_included_mocs})
  if(NOT _generated)
    return()
  endif()
  # Included by a source, never compiled on their own.
  set_source_files_properties(${_generated} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${_generated})
  target_include_directories(${target} PRIVATE ${_outdir})
  if(_header_mocs)
    set(_text "// The moc output of the target's headers (cmake/KorvaneMoc.cmake).\n")
    foreach(_out ${_header_mocs})
      get_filename_component(_name ${_out} NAME)
      string(APPEND _text "#include \"${_name}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${_outdir}/mocs.cpp CONTENT "${_text}")
    target_sources(${target} PRIVATE ${_outdir}/mocs.cpp)
  endif()
endfunction()
