# Run by `cmake --install`: puts the desktop entry and the icons into the user's data folder
# ($XDG_DATA_HOME, else ~/.local/share). The entry starts the program from the installed folder
# (Path=), so the default packer path ./upx124w/upx resolves and the settings file beside the
# program can be written.
# In: PACKDROP_DESKTOP_TEMPLATE, PACKDROP_ICON_DIR; CMAKE_INSTALL_PREFIX is the installed folder.

if(CMAKE_INSTALL_PREFIX MATCHES "[\n\r\t]")
  message(FATAL_ERROR "packdrop: the install folder name holds a control character; no desktop entry can name it")
endif()

set(data_home "$ENV{XDG_DATA_HOME}")
if(NOT IS_ABSOLUTE "${data_home}")
  if("$ENV{HOME}" STREQUAL "")
    message(FATAL_ERROR "packdrop: HOME is not set; cannot tell where the desktop entry goes")
  endif()
  set(data_home "$ENV{HOME}/.local/share")
endif()

# A string value of a desktop entry writes "\" as "\\".
string(REPLACE [[\]] [[\\]] desktop_path "${CMAKE_INSTALL_PREFIX}")

# Exec= is a command line: the program is one quoted argument, with ", `, $ and \ escaped for
# the quoting and then every "\" doubled again as in any string value; "%" is a field code.
set(program "${CMAKE_INSTALL_PREFIX}/packdrop")
string(REPLACE [[\]] [[\\]] program "${program}")
string(REPLACE [["]] [[\"]] program "${program}")
string(REPLACE [[`]] [[\`]] program "${program}")
string(REPLACE [[$]] [[\$]] program "${program}")
string(REPLACE [[\]] [[\\]] program "${program}")
string(REPLACE [[%]] [[%%]] program "${program}")
set(desktop_exec "\"${program}\"")

set(PACKDROP_DESKTOP_PATH "${desktop_path}")
set(PACKDROP_DESKTOP_EXEC "${desktop_exec}")
set(entry_folder "$ENV{DESTDIR}${data_home}/applications")
set(entry "${entry_folder}/packdrop.desktop")
file(MAKE_DIRECTORY "${entry_folder}")
# Written beside its final name and renamed over it, so a half-written entry is never seen.
configure_file("${PACKDROP_DESKTOP_TEMPLATE}" "${entry}.part" @ONLY)
file(RENAME "${entry}.part" "${entry}")
message(STATUS "Installing: ${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")

# file(INSTALL) puts DESTDIR in front by itself.
foreach(size 16 32)
  file(INSTALL "${PACKDROP_ICON_DIR}/packdrop-${size}.png"
       DESTINATION "${data_home}/icons/hicolor/${size}x${size}/apps"
       RENAME packdrop.png)
endforeach()
