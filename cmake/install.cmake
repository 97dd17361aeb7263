# Install rules for the self-contained packdrop folder and its desktop entry.
#
# The folder holds the program, the stand-in packer at upx124w/upx (where the default packer
# path finds it), the icon, and later the settings file the program writes beside itself, so
# it must be a folder the user can write to: by default ~/.local/opt/packdrop.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local/opt/packdrop" CACHE PATH "The installed packdrop folder" FORCE)
endif()
option(PACKDROP_INSTALL_DESKTOP_ENTRY
       "Also install a desktop entry and the icons into the user's data folder (~/.local/share)" ON)

# The icon is drawn in code; a small tool writes it out as PNG files at build time.
add_executable(write_icons packaging/write_icons.cpp)
target_link_libraries(write_icons PRIVATE packdrop_window)
set(PACKDROP_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(PACKDROP_ICONS ${PACKDROP_ICON_DIR}/packdrop-16.png ${PACKDROP_ICON_DIR}/packdrop-32.png)
add_custom_command(OUTPUT ${PACKDROP_ICONS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKDROP_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:write_icons> ${PACKDROP_ICON_DIR}
  DEPENDS write_icons
  COMMENT "Writing the packdrop icons"
  VERBATIM)
add_custom_target(packdrop_icons ALL DEPENDS ${PACKDROP_ICONS})

install(TARGETS upx RUNTIME DESTINATION upx124w)
install(FILES ${PACKDROP_ICONS} DESTINATION .)
install(TARGETS packdrop RUNTIME DESTINATION .)
# The manual pages and the packer's bash completion, in the folder's own share/ as a prefix
# would have them (MANPATH=FOLDER/share/man finds the pages).
install(FILES packaging/man/packdrop.1 packaging/man/packdrop-packer.1 DESTINATION share/man/man1)
install(FILES packaging/bash-completion/packdrop-packer DESTINATION share/bash-completion/completions)
if(PACKDROP_INSTALL_DESKTOP_ENTRY)
  install(CODE "set(PACKDROP_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/packaging/packdrop.desktop.in\")
set(PACKDROP_ICON_DIR \"${PACKDROP_ICON_DIR}\")")
  install(SCRIPT packaging/install_desktop_entry.cmake)
endif()
