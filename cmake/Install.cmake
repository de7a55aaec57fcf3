# Installed layout, relative to the prefix:
#   lib/zantik/zantik-decoder, lib/zantik/zantik-decode   the programs themselves
#   lib/zantik/conf.ini -> ../../etc/zantik/conf.ini      the window reads conf.ini beside its own
#                                                         file (links resolved), so a link there
#                                                         lets the settings live under etc/
#   etc/zantik/conf.ini                                   the settings, with every line explained
#   bin/zantik-decoder -> ../lib/zantik/zantik-decoder    what the shell finds on PATH
#   bin/zantik-decode  -> ../lib/zantik/zantik-decode
#   share/man/man1/zantik-decoder.1, zantik-decode.1
#   share/applications/zantik-decoder.desktop
#   share/pixmaps/zantik-decoder.png                      (the satellite picture as icon)
#   share/doc/zantik-decoder/copyright, changelog
# The Debian package has the prefix /usr; cmake/DebLayout.cmake then moves the settings to
# /etc/zantik/conf.ini, strips the programs and compresses the manual pages and the changelog,
# as Debian wants them.
include(GNUInstallDirs)

set(ZANTIK_PROGRAM_DIR lib/zantik)
set(ZANTIK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zantik-decoder)

set(programs zantik-decode)
if(TARGET zantik-decoder)
  list(APPEND programs zantik-decoder)
endif()

# The links are made here and installed as links, so they are in the install manifest too.
set(link_dir ${CMAKE_CURRENT_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${link_dir}/bin ${link_dir}/program)
foreach(program IN LISTS programs)
  install(TARGETS ${program} RUNTIME DESTINATION ${ZANTIK_PROGRAM_DIR})
  file(CREATE_LINK ../${ZANTIK_PROGRAM_DIR}/${program} ${link_dir}/bin/${program} SYMBOLIC)
  install(FILES ${link_dir}/bin/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

if(TARGET zantik-decoder)
  # Installing again keeps settings the operator has edited, as dpkg does with the package's.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/install-settings.cmake @ONLY CONTENT [[
set(folder "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SYSCONFDIR@/zantik")
if(EXISTS "$ENV{DESTDIR}${folder}/conf.ini")
  message(STATUS "Keeping: $ENV{DESTDIR}${folder}/conf.ini")
else()
  file(INSTALL "@PROJECT_SOURCE_DIR@/packaging/conf.ini" DESTINATION "${folder}")
endif()
]])
  install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install-settings.cmake)
  file(CREATE_LINK ../../${CMAKE_INSTALL_SYSCONFDIR}/zantik/conf.ini ${link_dir}/program/conf.ini
       SYMBOLIC)
  install(FILES ${link_dir}/program/conf.ini DESTINATION ${ZANTIK_PROGRAM_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zantik-decoder.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/satellite.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/pixmaps RENAME zantik-decoder.png)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/packaging/changelog
        DESTINATION ${ZANTIK_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zantik-decoder)
set(CPACK_PACKAGE_VENDOR "QZ0ZZ")
set(CPACK_PACKAGE_CONTACT "QZ0ZZ <qz0zz@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Decoder for the ZANTIK satellite's CW telemetry beacon")
# The summary above becomes the first line; each line here is one line of the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
The ZANTIK satellite sends its telemetry as a Morse (CW) beacon. A CW decoder
such as fldigi turns the beacon into text; this package finds the beacon
frames in that text and turns their hexadecimal fields into 15 engineering
values: bus voltage and current, four temperatures, two status words, the
on-board time and six solar-panel currents.

zantik-decoder is a window that shows one frame at a time, charts any channel
over all frames, exports CSV and saves screenshots. zantik-decode does the
same decoding on the command line, writing CSV or JSON lines for whole logs.]=])
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zantik.example.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Sharing frames verifies the server's TLS certificate against the system's authorities.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
if(TARGET zantik-decoder)
  # The window needs a platform plugin, which the libraries do not pull in by themselves.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", fonts-liberation, qt6-qpa-plugins")
  # conf.ini is the operator's to edit: dpkg keeps their changes on upgrade.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/zantik/conf.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebLayout.cmake)
include(CPack)
