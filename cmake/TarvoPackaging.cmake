# The Debian packages, one per install component (TarvoInstall.cmake): tarvo-remote and
# tarvo-server. `cpack` in a build tree makes both (scripts/package.sh); the shared libraries
# each package needs are found by dpkg-shlibdeps, the rest is named below.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo-remote)
set(CPACK_PACKAGE_VENDOR "TARVO Remote developers")
set(CPACK_PACKAGE_CONTACT "${TARVO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL remote server)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_REMOTE_PACKAGE_NAME tarvo-remote)
# Loaded by file name at run time, so dpkg-shlibdeps cannot see them: the texts' CJK and emoji
# fonts and the icon font every screen draws its icons with.
set(CPACK_DEBIAN_REMOTE_PACKAGE_DEPENDS
    "fonts-noto-cjk, fonts-noto-color-emoji, fonts-material-design-icons-iconfont")
# Without a Secret Service the saved sign-in falls back to a file only its owner can read.
set(CPACK_DEBIAN_REMOTE_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_COMPONENT_REMOTE_DESCRIPTION "remote desktop client with a Chinese user interface
TARVO Remote shows the screen of another computer and forwards the mouse and
keyboard to it, or shares this computer's screen with viewers it lets in.
Connections are made directly or through the account server's relay; every
one is encrypted and checked with an access code or a permanent password.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tarvo-server)
# Qt opens its SQL drivers as plugins: SQLite is the default database, PostgreSQL an option.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/tarvo-server/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/tarvo-server/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/tarvo-server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "account server, rendezvous service and relay for TARVO Remote
tarvo_server keeps the accounts, devices and sessions of TARVO Remote users
behind a REST API, runs the UDP rendezvous service hosts register with and
the TCP relay that joins a viewer to a host. It stores its data in SQLite
or PostgreSQL and reports its health and load for Prometheus.")

include(CPack)
