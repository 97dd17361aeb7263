# Windows PE files built with Debian's mingw-w64 cross compilers, next to the host build (which
# stays on the host compiler): each file is a custom command, so no toolchain switch is needed.
#
#   add_mingw_program(<target> MACHINE <i686|x86_64> OUTPUT <file>
#                     SOURCES <file>... [LANG C|CXX] [RC <file.rc> [RC_DEPENDS <file>...]]
#                     [CFLAGS <flag>...] [LDFLAGS <flag>...] [DEPENDS <file-or-target>...]
#                     [LINKER lld])
#
# compiles each source to an object of its own (header dependencies tracked through depfiles),
# compiles the resource script with windres (again when one of RC_DEPENDS changes: the files the
# script includes or names), links them into OUTPUT and adds <target> (built by default) for it.
# CFLAGS go to every compilation, LDFLAGS (and import libraries, -nostdlib, -e entry, -shared,
# ...) to the link only; nothing is added to either, so freestanding code
# gets exactly the flags it asks for. The target's MINGW_OUTPUT property names OUTPUT. LINKER lld
# links with LLVM's lld in its MinGW mode (through clang, with the cross gcc's runtime), which
# fills the load configuration directory from a _load_config_used of the program's own; GNU ld
# 2.40 leaves that directory empty.
#
#   add_mingw_import_library(<target> MACHINE <i686|x86_64> DEF <file.def> OUTPUT <lib.a> [DELAY])
#
# makes an import library from a module-definition file with dlltool (DELAY: one that loads the
# DLL at the first call, through the runtime's delay-load helper).
#
#   mingw_find_tool(<var> <i686|x86_64> <tool>)
#
# sets <var> to the cross tool <triplet>-<tool> (objcopy, strip, ...); a missing tool stops the
# configuration.

set(MINGW_TRIPLET_i686 i686-w64-mingw32)
set(MINGW_TRIPLET_x86_64 x86_64-w64-mingw32)

function(mingw_find_tool VAR MACHINE TOOL)
  if(NOT DEFINED MINGW_TRIPLET_${MACHINE})
    message(FATAL_ERROR "mingw: unknown MACHINE '${MACHINE}' (i686 or x86_64)")
  endif()
  string(TOUPPER "MINGW_${MACHINE}_${TOOL}" cache_name)
  string(REPLACE "+" "X" cache_name "${cache_name}")
  find_program(${cache_name} ${MINGW_TRIPLET_${MACHINE}}-${TOOL} REQUIRED)
  set(${VAR} ${${cache_name}} PARENT_SCOPE)
endfunction()

# The command that links like <triplet>-gcc but with lld: clang for the same target, told where
# the cross gcc keeps libgcc.
function(mingw_lld_link_command VAR MACHINE)
  mingw_find_tool(gcc ${MACHINE} gcc)
  find_program(MINGW_CLANG clang REQUIRED)
  find_program(MINGW_LD_LLD ld.lld REQUIRED)
  execute_process(COMMAND ${gcc} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  get_filename_component(libgcc_dir ${libgcc} DIRECTORY)
  set(${VAR} ${MINGW_CLANG} --target=${MINGW_TRIPLET_${MACHINE}} -fuse-ld=lld -L${libgcc_dir} PARENT_SCOPE)
endfunction()

function(add_mingw_program TARGET)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "MACHINE;OUTPUT;LANG;RC;LINKER" "SOURCES;CFLAGS;LDFLAGS;DEPENDS;RC_DEPENDS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_mingw_program(${TARGET}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_OUTPUT OR NOT ARG_SOURCES)
    message(FATAL_ERROR "add_mingw_program(${TARGET}) needs OUTPUT and SOURCES")
  endif()
  if(NOT ARG_LANG)
    set(ARG_LANG C)
  endif()
  if(ARG_LANG STREQUAL "C")
    mingw_find_tool(compiler ${ARG_MACHINE} gcc)
  elseif(ARG_LANG STREQUAL "CXX")
    mingw_find_tool(compiler ${ARG_MACHINE} g++)
  else()
    message(FATAL_ERROR "add_mingw_program(${TARGET}): LANG is C or CXX, not '${ARG_LANG}'")
  endif()
  if(NOT ARG_LINKER)
    set(linker ${compiler})
  elseif(ARG_LINKER STREQUAL "lld")
    mingw_lld_link_command(linker ${ARG_MACHINE})
  else()
    message(FATAL_ERROR "add_mingw_program(${TARGET}): LINKER is lld or left out, not '${ARG_LINKER}'")
  endif()

  set(object_dir ${CMAKE_CURRENT_BINARY_DIR}/${TARGET}.dir)
  set(objects)
  foreach(source ${ARG_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME)
    set(object ${object_dir}/${stem}.o)
    if(object IN_LIST objects)
      message(FATAL_ERROR "add_mingw_program(${TARGET}): two sources named ${stem}")
    endif()
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${compiler} ${ARG_CFLAGS} -MMD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem} for ${ARG_MACHINE} Windows"
      COMMAND_EXPAND_LISTS
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  if(ARG_RC)
    mingw_find_tool(windres ${ARG_MACHINE} windres)
    get_filename_component(script ${ARG_RC} ABSOLUTE)
    get_filename_component(script_dir ${script} DIRECTORY)
    get_filename_component(stem ${script} NAME)
    set(object ${object_dir}/${stem}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${object_dir}
      COMMAND ${windres} --include-dir ${script_dir} -i ${script} -o ${object}
      DEPENDS ${script} ${ARG_RC_DEPENDS}
      COMMENT "Compiling resources ${stem} for ${ARG_MACHINE} Windows"
      VERBATIM)
    list(APPEND objects ${object})
  endif()

  # A target among DEPENDS (an import library of add_mingw_import_library, say) is built first
  # and its file relinks the program when it changes.
  set(link_depends)
  set(target_depends)
  foreach(dependency ${ARG_DEPENDS})
    if(TARGET ${dependency})
      list(APPEND target_depends ${dependency})
      list(APPEND link_depends $<TARGET_PROPERTY:${dependency},MINGW_OUTPUT>)
    else()
      list(APPEND link_depends ${dependency})
    endif()
  endforeach()

  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(output_name ${ARG_OUTPUT} NAME)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${linker} ${ARG_CFLAGS} ${objects} -o ${ARG_OUTPUT} ${ARG_LDFLAGS}
    DEPENDS ${objects} ${link_depends}
    COMMENT "Linking ${output_name} for ${ARG_MACHINE} Windows"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${TARGET} ALL DEPENDS ${ARG_OUTPUT})
  set_target_properties(${TARGET} PROPERTIES MINGW_OUTPUT ${ARG_OUTPUT})
  if(target_depends)
    add_dependencies(${TARGET} ${target_depends})
  endif()
endfunction()

function(add_mingw_import_library TARGET)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DELAY" "MACHINE;DEF;OUTPUT" "")
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_DEF OR NOT ARG_OUTPUT)
    message(FATAL_ERROR "add_mingw_import_library(${TARGET}) needs MACHINE, DEF and OUTPUT")
  endif()
  mingw_find_tool(dlltool ${ARG_MACHINE} dlltool)
  get_filename_component(definitions ${ARG_DEF} ABSOLUTE)
  if(ARG_DELAY)
    set(kind --output-delaylib)
  else()
    set(kind --output-lib)
  endif()
  # -k: i686 stdcall names are written name@N in the file and imported without the suffix.
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${dlltool} -k --input-def ${definitions} ${kind} ${ARG_OUTPUT}
    DEPENDS ${definitions}
    COMMENT "Making import library ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${TARGET} DEPENDS ${ARG_OUTPUT})
  set_target_properties(${TARGET} PROPERTIES MINGW_OUTPUT ${ARG_OUTPUT})
endfunction()
