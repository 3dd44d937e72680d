# Icon and version information of kestrion.exe. The .ico is made at build time from the drawn
# icon by a small tool built for the build machine (KESTRION_MAKE_ICO; scripts/build-windows.sh
# builds it).
set(KESTRION_MAKE_ICO "" CACHE FILEPATH "Host program that turns a PNG into a .ico")
if(NOT KESTRION_MAKE_ICO)
  message(FATAL_ERROR "KESTRION_MAKE_ICO is not set: build with scripts/build-windows.sh")
endif()

set(icon_png ${PROJECT_SOURCE_DIR}/public/Kestrion-Icon.png)
set(icon_ico ${PROJECT_BINARY_DIR}/windows/kestrion.ico)
add_custom_command(OUTPUT ${icon_ico}
  COMMAND ${KESTRION_MAKE_ICO} ${icon_png} ${icon_ico}
  DEPENDS ${icon_png} ${KESTRION_MAKE_ICO}
  COMMENT "Making kestrion.ico" VERBATIM)

set(KESTRION_ICON_FILE ${icon_ico})
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/kestrion.rc.in ${PROJECT_BINARY_DIR}/windows/kestrion.rc @ONLY)
# The resource compiler reads the icon without telling the build; the .rc belongs to a target of
# another folder, so the icon is ordered before it through a target, and a changed icon recompiles
# the resource through OBJECT_DEPENDS in that folder.
add_custom_target(kestrion_icon DEPENDS ${icon_ico})
target_sources(kestrion PRIVATE ${PROJECT_BINARY_DIR}/windows/kestrion.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/windows/kestrion.rc DIRECTORY ${PROJECT_SOURCE_DIR}/src
  PROPERTIES OBJECT_DEPENDS ${icon_ico})
add_dependencies(kestrion kestrion_icon)
