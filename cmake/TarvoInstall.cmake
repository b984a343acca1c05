# Where `cmake --install` puts what a user needs on Linux, in two components: "remote" (the
# program, its application library, the native core and the desktop integration) and "server"
# (tarvo_server, its systemd unit and its configuration). The Debian packages are made of the
# same two (TarvoPackaging.cmake).
#
# The program keeps the layout it has in the build tree, a folder of its own with the two
# libraries in data/ beside it, under lib/tarvo-remote; bin/tarvo_remote is a relative symlink to
# it. The program finds data/ from its own resolved path, so the symlink, a relocated prefix and
# the build tree all work alike, with no search path baked in.
include(GNUInstallDirs)

set(TARVO_INSTALL_APP_DIR lib/tarvo-remote)
set(TARVO_MAINTAINER "TARVO Remote developers <maintainers@tarvo.example>")
# The release date shown in the metadata and the changelog; SOURCE_DATE_EPOCH fixes it for
# reproducible packages.
string(TIMESTAMP TARVO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TARVO_RELEASE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TARVO_PACKAGE_VERSION ${PROJECT_VERSION})
set(staging ${PROJECT_BINARY_DIR}/install-files)
file(MAKE_DIRECTORY ${staging})

# --- tarvo-remote -----------------------------------------------------------------------------
install(TARGETS tarvo_remote RUNTIME DESTINATION ${TARVO_INSTALL_APP_DIR} COMPONENT remote)
install(TARGETS app tarvo_core LIBRARY DESTINATION ${TARVO_INSTALL_APP_DIR}/data COMPONENT remote)

file(RELATIVE_PATH link_target /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${TARVO_INSTALL_APP_DIR}/tarvo_remote)
file(CREATE_LINK ${link_target} ${staging}/tarvo_remote SYMBOLIC)
install(FILES ${staging}/tarvo_remote DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT remote)

set(linux ${PROJECT_SOURCE_DIR}/packaging/linux)
install(FILES ${linux}/tarvo-remote.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT remote)
install(FILES ${linux}/tarvo-remote.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        COMPONENT remote)
install(FILES ${linux}/tarvo-remote.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT remote)
configure_file(${linux}/example.tarvo.remote.metainfo.xml.in ${staging}/example.tarvo.remote.metainfo.xml @ONLY)
install(FILES ${staging}/example.tarvo.remote.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT remote)

# --- tarvo-server -----------------------------------------------------------------------------
install(TARGETS tarvo_server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# The unit names the program and the configuration file by absolute path, so it is written when
# the prefix is known: at install time, not at configure time (cpack installs into /usr whatever
# the build tree was configured with).
install(CODE "
  set(TARVO_UNIT_TEMPLATE \"${linux}/tarvo-server.service.in\")
  set(TARVO_SERVER_CONFIG_SOURCE \"${linux}/tarvo-server.conf\")
  set(TARVO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TARVO_STAGING \"${staging}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/TarvoInstallServerUnit.cmake\")
" COMPONENT server)

# --- both: manual pages, and the copyright and changelog files every Debian package carries ----
find_program(TARVO_GZIP gzip)
if(TARVO_GZIP)
  foreach(page tarvo_remote tarvo_server)
    string(REPLACE "tarvo_" "" component ${page})
    # -n leaves the name and time out of the header, so equal texts give equal files.
    execute_process(COMMAND ${TARVO_GZIP} -9nc ${linux}/${page}.1 OUTPUT_FILE ${staging}/${page}.1.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${staging}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endforeach()
endif()
foreach(TARVO_PACKAGE tarvo-remote tarvo-server)
  string(REPLACE "tarvo-" "" component ${TARVO_PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${staging}/${TARVO_PACKAGE}/changelog @ONLY)
  set(docs ${PROJECT_SOURCE_DIR}/packaging/debian/copyright)
  if(TARVO_GZIP)
    execute_process(COMMAND ${TARVO_GZIP} -9nf ${staging}/${TARVO_PACKAGE}/changelog COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND docs ${staging}/${TARVO_PACKAGE}/changelog.gz)
  endif()
  install(FILES ${docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${TARVO_PACKAGE} COMPONENT ${component})
endforeach()
