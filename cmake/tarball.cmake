# Writes the release tarball for hosts without dpkg (cmake --build BUILD --target
# release-tarball): the files the install rules put in place, stripped, laid out flat as
# Prometheus exporters ship them, with an INSTALL that states the oldest glibc the
# binaries run on, read from their versioned symbols.
#   cmake -DBUILD=... -DSOURCE=... -DVERSION=... -DARCH=... -DINSTALL_PREFIX=...
#         -DUNIT_DIR=... -DOBJDUMP=... -DREADELF=... -P tarball.cmake
set(name vigilon_exporter-${VERSION}.linux-${ARCH})
set(stage ${BUILD}/tarball/stage)
set(top ${BUILD}/tarball/${name})
file(REMOVE_RECURSE ${stage} ${top})

# DESTDIR keeps every file, /etc and /lib ones too, under the staging folder.
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${stage}
                        ${CMAKE_COMMAND} --install ${BUILD} --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB prefix LIST_DIRECTORIES true ${stage}/*/bin/vigilon_exporter)
get_filename_component(prefix ${prefix} DIRECTORY)
get_filename_component(prefix ${prefix} DIRECTORY)
set(doc ${prefix}/share/doc/vigilon-exporter)

file(COPY ${prefix}/bin/vigilon_exporter ${prefix}/share/man/man1/vigilon_exporter.1.gz
          ${prefix}/bin/vigilon_ruletool ${prefix}/share/man/man1/vigilon_ruletool.1.gz
          ${doc}/copyright DESTINATION ${top})
file(COPY ${prefix}/share/bash-completion/completions/vigilon_exporter
     DESTINATION ${top}/completions/bash)
file(COPY ${prefix}/share/zsh/vendor-completions/_vigilon_exporter
     DESTINATION ${top}/completions/zsh)
file(COPY ${doc}/examples DESTINATION ${top})
# The extended rule set, to read and to copy rules from (the program has it built in).
file(COPY ${prefix}/share/vigilon-exporter/rules DESTINATION ${top})
file(COPY_FILE ${prefix}/libexec/vigilon-exporter/host-setup ${top}/host-setup.sh)
file(CHMOD ${top}/host-setup.sh PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Installed by hand, the program goes to /usr/local/bin.
file(READ ${stage}${UNIT_DIR}/vigilon-exporter.service text)
string(REPLACE "ExecStart=${INSTALL_PREFIX}/bin/vigilon_exporter"
               "ExecStart=/usr/local/bin/vigilon_exporter" text "${text}")
file(WRITE ${top}/vigilon-exporter.service "${text}")

# The newest symbol versions the binaries ask of glibc and libstdc++, and their libraries.
execute_process(COMMAND ${OBJDUMP} -T ${top}/vigilon_exporter ${top}/vigilon_ruletool
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} -d ${top}/vigilon_exporter ${top}/vigilon_ruletool
                OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
function(newest_version out tag)
  string(REGEX MATCHALL "${tag}_[0-9.]+" found "${symbols}")
  list(TRANSFORM found REPLACE "^${tag}_" "")
  list(REMOVE_DUPLICATES found)
  list(SORT found COMPARE NATURAL ORDER DESCENDING)
  list(GET found 0 newest)
  set(${out} ${newest} PARENT_SCOPE)
endfunction()
newest_version(GLIBC GLIBC)
newest_version(GLIBCXX GLIBCXX)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
list(TRANSFORM needed REPLACE "Shared library: \\[([^]]+)\\]" "\\1")
list(REMOVE_DUPLICATES needed)
list(JOIN needed " " NEEDED)
configure_file(${SOURCE}/deploy/INSTALL.in ${top}/INSTALL @ONLY)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${BUILD}/${name}.tar.gz --format=gnutar
                        --mtime=2026-01-01 ${name}
                WORKING_DIRECTORY ${BUILD}/tarball COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
message(STATUS "Wrote ${BUILD}/${name}.tar.gz (glibc ${GLIBC} or later)")
