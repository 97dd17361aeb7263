# The DLL and resource fixtures, for each machine: DLLs with exports of every kind, same-base
# DLLs, a DllMain that refuses, pseudo-relocations, TLS of a DLL's own, a DLL without code, and
# the programs that load them; a program and a DLL that walk their own pages; a windows program
# with icons, version and manifest; the resource reader. Included by CMakeLists.txt, which sets
# FIXTURE_SOURCES and the flags.

# Icons made at build time, two colours, shared by every machine's resource scripts.
find_package(ZLIB REQUIRED)
add_executable(wine_make_icon ${FIXTURE_SOURCES}/make_icon.cpp)
target_link_libraries(wine_make_icon PRIVATE ZLIB::ZLIB)
set(ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(FIXTURE_ICONS ${ICON_DIR}/first.ico ${ICON_DIR}/second.ico ${ICON_DIR}/modern.ico)
add_custom_command(OUTPUT ${FIXTURE_ICONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICON_DIR}
  COMMAND wine_make_icon ${ICON_DIR}/first.ico 2060c0
  COMMAND wine_make_icon ${ICON_DIR}/second.ico c04020
  COMMAND wine_make_icon ${ICON_DIR}/modern.ico 3080a0 modern
  DEPENDS wine_make_icon
  COMMENT "Making the fixtures' icons"
  VERBATIM)
add_custom_target(wine_fixture_icons DEPENDS ${FIXTURE_ICONS})
set(VERSION_AND_MANIFEST ${FIXTURE_SOURCES}/version_info.rc ${FIXTURE_SOURCES}/common_controls6.manifest)

# Linked for one base, without dynamic base but with relocations, so the one loaded second moves.
set(SAME_BASE 0x10000000)
set(DLL_LDFLAGS ${FIXTURE_LDFLAGS} -s -shared)

set(DLL_FIXTURE_TARGETS)
foreach(machine i686 x86_64)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${machine})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${machine}-work)
  set(prefix wine_${machine})

  configure_file(${FIXTURE_SOURCES}/exporter.rc.in ${work}/exporter.rc @ONLY)
  add_mingw_program(${prefix}_exporter MACHINE ${machine} OUTPUT ${out}/exporter.dll
    SOURCES ${FIXTURE_SOURCES}/exporter.c
    RC ${work}/exporter.rc RC_DEPENDS ${VERSION_AND_MANIFEST} ${FIXTURE_ICONS}
    CFLAGS ${FIXTURE_CFLAGS}
    LDFLAGS ${DLL_LDFLAGS} ${FIXTURE_SOURCES}/exporter.def -Wl,--out-implib,${work}/libexporter.a
    DEPENDS ${FIXTURE_SOURCES}/exporter.def)
  add_mingw_program(${prefix}_autoimport MACHINE ${machine} OUTPUT ${out}/autoimport.dll
    SOURCES ${FIXTURE_SOURCES}/autoimport.c
    CFLAGS ${FIXTURE_CFLAGS}
    LDFLAGS ${DLL_LDFLAGS} ${work}/libexporter.a -Wl,--out-implib,${work}/libautoimport.a
    DEPENDS ${prefix}_exporter)
  add_mingw_program(${prefix}_dlltls MACHINE ${machine} OUTPUT ${out}/dlltls.dll
    SOURCES ${FIXTURE_SOURCES}/dlltls.c
    CFLAGS ${FIXTURE_CFLAGS}
    LDFLAGS ${DLL_LDFLAGS} -Wl,--out-implib,${work}/libdlltls.a)
  add_mingw_program(${prefix}_linked MACHINE ${machine} OUTPUT ${out}/linked.exe
    SOURCES ${FIXTURE_SOURCES}/linked.c
    CFLAGS ${FIXTURE_CFLAGS}
    LDFLAGS ${FIXTURE_LDFLAGS} -s ${work}/libexporter.a ${work}/libautoimport.a ${work}/libdlltls.a
    DEPENDS ${prefix}_exporter ${prefix}_autoimport ${prefix}_dlltls)
  add_mingw_program(${prefix}_dynamic MACHINE ${machine} OUTPUT ${out}/dynamic.exe
    SOURCES ${FIXTURE_SOURCES}/dynamic.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s)

  foreach(letter a b)
    add_mingw_program(${prefix}_samebase_${letter} MACHINE ${machine} OUTPUT ${out}/samebase_${letter}.dll
      SOURCES ${FIXTURE_SOURCES}/samebase.c
      CFLAGS ${FIXTURE_CFLAGS} -DPREFERRED_BASE=${SAME_BASE} -DDLL_NAME="samebase_${letter}"
      LDFLAGS ${DLL_LDFLAGS} -Wl,--image-base=${SAME_BASE},--disable-dynamicbase,--enable-reloc-section)
  endforeach()
  add_mingw_program(${prefix}_samebase_user MACHINE ${machine} OUTPUT ${out}/samebase_user.exe
    SOURCES ${FIXTURE_SOURCES}/samebase_user.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s)

  add_mingw_program(${prefix}_refuses MACHINE ${machine} OUTPUT ${out}/refuses.dll
    SOURCES ${FIXTURE_SOURCES}/refuses.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${DLL_LDFLAGS})
  add_mingw_program(${prefix}_refuses_user MACHINE ${machine} OUTPUT ${out}/refuses_user.exe
    SOURCES ${FIXTURE_SOURCES}/refuses_user.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s)

  # No runtime, no code, no entry point: data and resources only.
  configure_file(${FIXTURE_SOURCES}/resonly.rc.in ${work}/resonly.rc @ONLY)
  add_mingw_program(${prefix}_resonly MACHINE ${machine} OUTPUT ${out}/resonly.dll
    SOURCES ${FIXTURE_SOURCES}/resonly.c
    RC ${work}/resonly.rc RC_DEPENDS ${VERSION_AND_MANIFEST} ${FIXTURE_ICONS}
    CFLAGS ${FIXTURE_CFLAGS}
    LDFLAGS -s -shared -nostdlib -nostartfiles -Wl,-e,0 -lkernel32)
  add_mingw_program(${prefix}_resonly_user MACHINE ${machine} OUTPUT ${out}/resonly_user.exe
    SOURCES ${FIXTURE_SOURCES}/resonly_user.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s)

  configure_file(${FIXTURE_SOURCES}/gui.rc.in ${work}/gui.rc @ONLY)
  add_mingw_program(${prefix}_gui MACHINE ${machine} OUTPUT ${out}/gui.exe
    SOURCES ${FIXTURE_SOURCES}/gui.c
    RC ${work}/gui.rc RC_DEPENDS ${VERSION_AND_MANIFEST} ${FIXTURE_ICONS}
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s -mwindows)

  # The same program as a program of today ships it: the packer's size figures use it.
  configure_file(${FIXTURE_SOURCES}/gui_modern.rc.in ${work}/gui_modern.rc @ONLY)
  add_mingw_program(${prefix}_gui_modern MACHINE ${machine} OUTPUT ${out}/gui_modern.exe
    SOURCES ${FIXTURE_SOURCES}/gui.c
    RC ${work}/gui_modern.rc RC_DEPENDS ${VERSION_AND_MANIFEST} ${FIXTURE_ICONS}
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s -mwindows)

  # Imports version.dll, so the one beside it (a file of Wine's own, packed or not) is loaded.
  add_mingw_program(${prefix}_version_user MACHINE ${machine} OUTPUT ${out}/version_user.exe
    SOURCES ${FIXTURE_SOURCES}/version_user.c
    RC ${FIXTURE_SOURCES}/version_user.rc RC_DEPENDS ${VERSION_AND_MANIFEST}
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s -lversion)

  add_mingw_program(${prefix}_reader MACHINE ${machine} OUTPUT ${out}/reader.exe
    SOURCES ${FIXTURE_SOURCES}/reader.c
    CFLAGS ${FIXTURE_CFLAGS} -municode LDFLAGS ${FIXTURE_LDFLAGS} -s -municode -lversion)

  # Each walks its own image for pages both writable and executable.
  add_mingw_program(${prefix}_protections_dll MACHINE ${machine} OUTPUT ${out}/protections.dll
    SOURCES ${FIXTURE_SOURCES}/protections_dll.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${DLL_LDFLAGS})
  add_mingw_program(${prefix}_protections MACHINE ${machine} OUTPUT ${out}/protections.exe
    SOURCES ${FIXTURE_SOURCES}/protections.c
    CFLAGS ${FIXTURE_CFLAGS} LDFLAGS ${FIXTURE_LDFLAGS} -s)

  foreach(fixture exporter autoimport dlltls linked dynamic samebase_a samebase_b samebase_user refuses
                  refuses_user resonly resonly_user gui gui_modern version_user reader protections_dll protections)
    list(APPEND DLL_FIXTURE_TARGETS ${prefix}_${fixture})
  endforeach()
  # The icons' rule runs once, before any script is compiled.
  foreach(fixture exporter resonly gui gui_modern)
    add_dependencies(${prefix}_${fixture} wine_fixture_icons)
  endforeach()
endforeach()
