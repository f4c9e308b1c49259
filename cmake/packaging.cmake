# "cpack" in a build folder makes a Debian package of what "cmake --install"
# installs: the programs, both libraries, man pages, service files and the
# example settings. The host build gives the amd64 package, the i686 build
# the i386 one, in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME router-gateway)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "router gateway project")
set(CPACK_PACKAGE_CONTACT "router gateway developers <gateway@example.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "serial-to-network gateway, reset button and LED supervisor, IPsec form CGI")
# One line per line of the extended description; CPack indents each by one
# space.
set(CPACK_PACKAGE_DESCRIPTION [[sergate bridges a serial port to TCP or UDP (server or client) and answers
AT commands while no connection is up; pinwarden watches the reset button
and drives the signal LED; tunnelform stores the IPsec web form's settings;
gateconf shows, checks and changes the serial settings. With the platform
library for a PC, so the whole device runs on a simulated device root
(DEVICE_ROOT).]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The service files are written at install time under the install prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
# The C++ runtime is linked in (see the top CMakeLists.txt): the C library is
# all the programs need from the system.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
# The maintainer scripts enable, start, restart and stop the systemd units
# and clean up on purge, as debhelper would (dist/debian/postinst says how).
# init-system-helpers, which has deb-systemd-helper, is essential.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/dist/debian/postinst
  ${PROJECT_SOURCE_DIR}/dist/debian/prerm
  ${PROJECT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
