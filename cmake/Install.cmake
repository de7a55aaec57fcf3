# Installed layout, relative to the prefix:
#   bin/zantik-decoder, bin/zantik-decode, bin/conf.ini   (settings sit beside the program)
#   share/applications/zantik-decoder.desktop
#   share/pixmaps/zantik-decoder.png                       (the satellite picture as icon)
# The Debian package puts the prefix at /opt/zantik and adds /usr/bin links plus the desktop
# entry and icon under /usr/share, where desktops look for them.
include(GNUInstallDirs)

install(TARGETS zantik-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zantik-decoder)
  install(TARGETS zantik-decoder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/conf.ini DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zantik-decoder.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/satellite.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/pixmaps RENAME zantik-decoder.png)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zantik-decoder)
set(CPACK_PACKAGE_VENDOR "QZ0ZZ")
set(CPACK_PACKAGE_CONTACT "QZ0ZZ <qz0zz@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Decoder for the ZANTIK satellite's CW telemetry beacon")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/zantik)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin, which the libraries do not pull in by themselves.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, qt6-qpa-plugins")
# conf.ini is the operator's to edit: dpkg keeps their changes on upgrade.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/conffiles)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/opt/zantik/bin/conf.ini\n")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebLinks.cmake)
include(CPack)
