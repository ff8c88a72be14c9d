# What `cmake --install` puts where (GNUInstallDirs), and the Debian package that CPack makes
# of it (scripts/package). The version everywhere is PROJECT_VERSION: the man pages, the
# package and its changelog take it from here. A Windows build installs the programs alone;
# its zip is made by scripts of its own.
include(GNUInstallDirs)

# Programs.
install(TARGETS quelmoray-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quelmoray)
  install(TARGETS quelmoray RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  return()
endif()

set(QUELMORAY_MAINTAINER "Quelmoray maintainers <maintainers@users.noreply.c-seed-64572ab0.example>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(QUELMORAY_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(QUELMORAY_STAGE_DIR ${CMAKE_BINARY_DIR}/packaging)

# Files installed under share/ as Debian wants them: manual pages and the changelog compressed
# with gzip -9n (no name, no time stamp, so the same input gives the same bytes).
find_program(QUELMORAY_GZIP gzip REQUIRED)
function(quelmoray_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${QUELMORAY_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

# Manual pages: hand-written roff in docs/man/, the version filled in.
set(QUELMORAY_MAN_PAGES quelmoray-cli.1)
if(TARGET quelmoray_ui)
  list(APPEND QUELMORAY_MAN_PAGES quelmoray.1)
endif()
set(QUELMORAY_MAN_OUTPUTS)
foreach(page ${QUELMORAY_MAN_PAGES})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.in ${QUELMORAY_STAGE_DIR}/man/${page} @ONLY)
  quelmoray_gzip(${QUELMORAY_STAGE_DIR}/man/${page} ${QUELMORAY_STAGE_DIR}/man/${page}.gz)
  list(APPEND QUELMORAY_MAN_OUTPUTS ${QUELMORAY_STAGE_DIR}/man/${page}.gz)
endforeach()
install(FILES ${QUELMORAY_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Bash completion of quelmoray-cli, where bash-completion looks for it by the command's name.
install(FILES ${QUELMORAY_PACKAGING_DIR}/quelmoray-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quelmoray-cli)

# The window's desktop entry and its icon in the hicolor theme, one PNG per size the program
# paints (ui/icon.cpp), drawn at build time by packaging/icon/render.cpp on Qt's offscreen
# platform.
if(TARGET quelmoray_ui)
  install(FILES ${QUELMORAY_PACKAGING_DIR}/quelmoray.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The MIME types the desktop entry names, as a shared-mime-info package file: the system's
  # update-mime-database (a dpkg trigger of shared-mime-info) takes it in.
  install(FILES ${QUELMORAY_PACKAGING_DIR}/quelmoray-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quelmoray.xml)

  add_executable(quelmoray_icon_render ${QUELMORAY_PACKAGING_DIR}/icon/render.cpp)
  target_link_libraries(quelmoray_icon_render PRIVATE quelmoray_ui)
  set(QUELMORAY_ICON_STAMP ${QUELMORAY_STAGE_DIR}/icons.stamp)
  add_custom_command(OUTPUT ${QUELMORAY_ICON_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELMORAY_STAGE_DIR}/icons
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:quelmoray_icon_render> ${QUELMORAY_STAGE_DIR}/icons/hicolor quelmoray
    COMMAND ${CMAKE_COMMAND} -E touch ${QUELMORAY_ICON_STAMP}
    DEPENDS quelmoray_icon_render VERBATIM)
  add_custom_target(quelmoray_icons ALL DEPENDS ${QUELMORAY_ICON_STAMP})
  install(DIRECTORY ${QUELMORAY_STAGE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
endif()

# The package's documentation: the copyright file and the changelog (Debian's names). The
# changelog's date is the time of configuring, or SOURCE_DATE_EPOCH where that is set.
string(TIMESTAMP QUELMORAY_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${QUELMORAY_PACKAGING_DIR}/changelog.in ${QUELMORAY_STAGE_DIR}/changelog @ONLY)
quelmoray_gzip(${QUELMORAY_STAGE_DIR}/changelog ${QUELMORAY_STAGE_DIR}/changelog.gz)
install(FILES ${QUELMORAY_PACKAGING_DIR}/copyright ${QUELMORAY_STAGE_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quelmoray)

add_custom_target(quelmoray_install_files ALL
  DEPENDS ${QUELMORAY_MAN_OUTPUTS} ${QUELMORAY_STAGE_DIR}/changelog.gz)

# The Debian package: quelmoray_<version>_<architecture>.deb, its dependencies found by
# dpkg-shlibdeps from the installed programs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmoray)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Velmorak)
set(CPACK_PACKAGE_CONTACT ${QUELMORAY_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELMORAY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries loaded on demand (platform/ondemand.h) are no link dependency that
# dpkg-shlibdeps could see: the packages that hold their files are named here.
get_property(QUELMORAY_ON_DEMAND_FILES GLOBAL PROPERTY QUELMORAY_ON_DEMAND_FILES)
find_program(QUELMORAY_DPKG_QUERY dpkg-query)
set(QUELMORAY_ON_DEMAND_PACKAGES "")
foreach(file ${QUELMORAY_ON_DEMAND_FILES})
  set(owner "")
  if(QUELMORAY_DPKG_QUERY)
    execute_process(COMMAND ${QUELMORAY_DPKG_QUERY} -S "*/${file}" OUTPUT_VARIABLE owner ERROR_QUIET)
  endif()
  if(owner MATCHES "^([^:, \n]+)")
    list(APPEND QUELMORAY_ON_DEMAND_PACKAGES ${CMAKE_MATCH_1})
  else()
    message(WARNING "No installed package holds ${file}: the Debian package does not depend on it")
  endif()
endforeach()
list(REMOVE_DUPLICATES QUELMORAY_ON_DEMAND_PACKAGES)
list(JOIN QUELMORAY_ON_DEMAND_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUELMORAY_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(QUELMORAY_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUELMORAY_DEB_ARCH})
  set(CPACK_DEBIAN_FILE_NAME quelmoray_${PROJECT_VERSION}_${QUELMORAY_DEB_ARCH}.deb)
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "reader of OpenVMS BACKUP save sets and tape images")
# The long description; CPack puts the summary before it and formats it for the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quelmoray lists, extracts and restores the files of OpenVMS BACKUP save sets
without a VMS machine. It reads tape images (records behind 4-byte length
prefixes, with their ANSI labels), raw save sets as BACKUP writes them to disk
(.BCK, .SAV, VMSINSTAL kits) and SIMH tape images (.tap).

Extracting makes flat text files: variable-length records and print files
become lines ending in CR LF, stream files are copied without their zero bytes.
Restoring rebuilds the save set's folder tree with the files' dates and
protections, text files as text and the others byte for byte. Verifying checks
every block's header, number and CRC.

The package holds a Qt window, quelmoray, and a command line, quelmoray-cli,
with manual pages and bash completion.")
include(CPack)
