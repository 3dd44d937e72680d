# Compiles the page sets admin/ and public/ into kestrion_frontend: a build step turns the files
# into a generated source, so the program reads no page file at run time.
# Only the files the pages consist of are embedded; anything else in those folders is left out.
include(${PROJECT_SOURCE_DIR}/cmake/PageFiles.cmake)

# The glob makes CMake look again when a file appears or goes, so a page added later is picked up.
file(GLOB_RECURSE kestrion_page_candidates CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/admin/* ${PROJECT_SOURCE_DIR}/public/*)
set(kestrion_embedded_files)
foreach(name IN LISTS kestrion_page_files)
  if("${PROJECT_SOURCE_DIR}/${name}" IN_LIST kestrion_page_candidates)
    list(APPEND kestrion_embedded_files ${PROJECT_SOURCE_DIR}/${name})
  endif()
endforeach()

set(kestrion_assets_cpp ${CMAKE_CURRENT_BINARY_DIR}/frontend/embedded_assets_data.cpp)
list(JOIN kestrion_embedded_files "|" kestrion_embedded_joined)
add_custom_command(
  OUTPUT ${kestrion_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFILES=${kestrion_embedded_joined}
          -DOUTPUT=${kestrion_assets_cpp} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake
  DEPENDS ${kestrion_embedded_files} ${PROJECT_SOURCE_DIR}/cmake/EmbedAssets.cmake
  COMMENT "Embedding the page files of admin/ and public/"
  VERBATIM)
target_sources(kestrion_frontend PRIVATE ${kestrion_assets_cpp})
