# The Debian package (scripts/package.sh): CPack's DEB generator over the install rules.
# Library dependencies come from the binaries through dpkg-shlibdeps; the fonts are added by
# hand, since the window asks for them by name.
set(OSTREL_PACKAGE_MAINTAINER "Ostrel Terminal Client authors <ostrel-terminal@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-terminal)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Ostrel Terminal Client authors")
set(CPACK_PACKAGE_CONTACT ${OSTREL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "client for a serial-to-network device server")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A desktop tool for a box that makes one serial port reachable over TCP.\n"
    "It opens a data connection that carries the serial line's bytes both ways,\n"
    "and a control connection that reads and writes the port's line settings:\n"
    "baud rate, parity, data bits, stop bits and handshake.\n"
    "\n"
    "The package also carries ostrel-devsim, a simulated device server for\n"
    "trying the client without hardware, with a systemd service template that\n"
    "serves a real serial port.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OSTREL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, fonts-dejavu-core")
# ostrel-terminal_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
