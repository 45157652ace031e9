# Where `cmake --install` puts things: the Debian places, under /usr unless another
# prefix is asked for. The package (cmake/package.cmake) is built from these rules.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
set(CMAKE_INSTALL_DOCDIR share/doc/vigilon-exporter CACHE PATH "Documentation of the package")
include(GNUInstallDirs)
set(VIGILON_SYSTEMD_UNIT_DIR /usr/lib/systemd/system CACHE PATH "Where the systemd unit goes")
set(VIGILON_PACKAGE_MAINTAINER "vigilon_exporter developers <vigilon-exporter@example.org>"
    CACHE STRING "Maintainer named in the package and its changelog")

# The man pages and the completions come from the built programs' own hidden outputs.
set(generated ${PROJECT_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${generated}/vigilon_exporter.1.gz ${generated}/vigilon_exporter.bash
         ${generated}/_vigilon_exporter ${generated}/vigilon_ruletool.1.gz
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/generate-docs.sh $<TARGET_FILE:vigilon_exporter>
          ${generated} $<TARGET_FILE:vigilon_ruletool>
  DEPENDS vigilon_exporter vigilon_ruletool ${PROJECT_SOURCE_DIR}/cmake/generate-docs.sh
          ${PROJECT_SOURCE_DIR}/cmake/private-mounts.sh
  COMMENT "Writing the man pages and the shell completions")
configure_file(${PROJECT_SOURCE_DIR}/deploy/debian/changelog.in ${generated}/changelog @ONLY)
add_custom_command(
  OUTPUT ${generated}/changelog.gz
  COMMAND gzip -9nc ${generated}/changelog > ${generated}/changelog.gz
  DEPENDS ${generated}/changelog)
add_custom_target(vigilon_docs ALL
  DEPENDS ${generated}/vigilon_exporter.1.gz ${generated}/vigilon_exporter.bash
          ${generated}/_vigilon_exporter ${generated}/vigilon_ruletool.1.gz
          ${generated}/changelog.gz)

install(TARGETS vigilon_exporter vigilon_ruletool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/vigilon_exporter.1.gz ${generated}/vigilon_ruletool.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/vigilon_exporter.bash RENAME vigilon_exporter
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${generated}/_vigilon_exporter DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(PROGRAMS deploy/host-setup.sh RENAME host-setup
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vigilon-exporter)
# The program reads /etc/kyt-exporter whatever the prefix.
install(FILES deploy/server.yaml DESTINATION /etc/kyt-exporter)
install(FILES deploy/vigilon-exporter.service DESTINATION ${VIGILON_SYSTEMD_UNIT_DIR})
install(FILES deploy/debian/copyright ${generated}/changelog.gz README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The extended rule set, built into the program too: for reading, and for copying rules from.
install(FILES deploy/rules/extended.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/vigilon-exporter/rules)
install(FILES deploy/vigilon-exporter.yaml deploy/server.yaml deploy/alerts.yml
              deploy/dashboard.json deploy/prometheus.yml
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The release tarball for hosts without dpkg: cmake --build build --target release-tarball
set(VIGILON_TARBALL_HOSTS "" CACHE STRING
    "Hosts the release tarball must run on, or its build fails (rhel9;debian12;debian13)")
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(VIGILON_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(VIGILON_ARCH arm64)
else()
  set(VIGILON_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
add_custom_target(release-tarball
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DVERSION=${PROJECT_VERSION} -DARCH=${VIGILON_ARCH}
          -DINSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} -DUNIT_DIR=${VIGILON_SYSTEMD_UNIT_DIR}
          -DOBJDUMP=${CMAKE_OBJDUMP} -DREADELF=${CMAKE_READELF} -DSTRIP=${CMAKE_STRIP}
          -DEXPORTER=$<TARGET_FILE:vigilon_exporter_portable>
          -DRULETOOL=$<TARGET_FILE:vigilon_ruletool_portable>
          "-DREQUIRE_HOSTS=${VIGILON_TARBALL_HOSTS}" -P ${CMAKE_CURRENT_LIST_DIR}/tarball.cmake
  DEPENDS vigilon_exporter vigilon_ruletool vigilon_exporter_portable vigilon_ruletool_portable
          vigilon_docs
  COMMENT "Writing the release tarball"
  VERBATIM)
