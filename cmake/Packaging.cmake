# What `cmake --install` puts in place, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS kestrion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/kestrion.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon, drawn by the program at build time, is installed with the interface.
# The bundle's resources sit beside its Info.plist in <prefix>/share/kestrion:
# the crash reporter's configuration and the sign images among them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrion
  PATTERN "kestrion.desktop" EXCLUDE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrion)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Kestrion maintainers <maintainers@kestrion.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Use a tablet as a second display for this computer")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kestrion)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages, found from the program's own links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usbmuxd, avahi-daemon, gnome-keyring")
include(CPack)
