# Runs at install time (TarvoInstall.cmake): writes tarvo-server.service for the prefix being
# installed to and installs it with the server's configuration file.
# In: TARVO_UNIT_TEMPLATE, TARVO_SERVER_CONFIG_SOURCE, TARVO_INSTALL_BINDIR, TARVO_STAGING.

# Configuration lives in /etc for a /usr install, as GNUInstallDirs has it, and under the prefix
# otherwise (/usr/local/etc, /opt/…/etc).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf /etc)
else()
  set(sysconf ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(TARVO_SERVER_PROGRAM ${CMAKE_INSTALL_PREFIX}/${TARVO_INSTALL_BINDIR}/tarvo_server)
set(TARVO_SERVER_CONFIG ${sysconf}/tarvo-server/tarvo-server.conf)

configure_file(${TARVO_UNIT_TEMPLATE} ${TARVO_STAGING}/tarvo-server.service @ONLY)
file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system TYPE FILE
     FILES ${TARVO_STAGING}/tarvo-server.service)
file(INSTALL DESTINATION ${sysconf}/tarvo-server TYPE FILE FILES ${TARVO_SERVER_CONFIG_SOURCE})
