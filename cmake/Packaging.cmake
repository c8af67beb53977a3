# What `cmake --install` puts in place, and the Debian package CPack makes of it.
include(GNUInstallDirs)

install(TARGETS kestrion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/kestrion.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The icon, drawn by the program at build time, is installed with the interface.
# The bundle's resources sit beside its Info.plist in <prefix>/share/kestrion:
# the crash reporter's configuration and the sign images among them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kestrion
  PATTERN "kestrion.desktop" EXCLUDE)

# The copyright file, the changelog and the manual page (compressed as Debian wants them).
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrion)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/changelog
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrion)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/cmake/debian/kestrion.1
  OUTPUT_FILE ${CMAKE_BINARY_DIR}/kestrion.1.gz COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/kestrion.1)
install(FILES ${CMAKE_BINARY_DIR}/kestrion.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
# As Debian ships programs: installed stripped (`make deb` packs a Release build).
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_NAME kestrion)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "Kestrion maintainers <maintainers@kestrion.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Use a tablet as a second display for this computer")
# The extended description, in lines of at most 80 characters as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION "Kestrion turns a tablet running the Kestrion screen app into a second display
for an X11 desktop. It finds the screen on the USB cable or on Wi-Fi, creates a
virtual display beside the main one (or mirrors it), streams it as HEVC and
posts the screen's touch, pencil and scroll events back as desktop input. It
runs in the desktop's tray.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kestrion)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' packages, found from the program's own links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "usbmuxd, avahi-daemon, gnome-keyring")
include(CPack)
