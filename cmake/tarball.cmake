# Writes the release tarball for hosts without dpkg (cmake --build BUILD --target
# release-tarball): the files the install rules put in place, with the portable programs
# (libstdc++ and libcrypt linked in, see vigilon_program) stripped, laid out flat as
# Prometheus exporters ship them, with an INSTALL that states what the programs need, read
# from their versioned symbols, and which of the hosts below have it. A host named in
# REQUIRE_HOSTS (VIGILON_TARBALL_HOSTS) that lacks any of it fails the build.
#   cmake -DBUILD=... -DSOURCE=... -DVERSION=... -DARCH=... -DINSTALL_PREFIX=...
#         -DUNIT_DIR=... -DOBJDUMP=... -DREADELF=... -DSTRIP=... -DEXPORTER=... -DRULETOOL=...
#         [-DREQUIRE_HOSTS=rhel9;debian12;debian13] -P tarball.cmake

cmake_minimum_required(VERSION 3.25)

# The hosts, each with the newest version of every kind of versioned symbol its libraries
# have (glibc, libstdc++ and its ABI, libgcc_s, OpenSSL, libsystemd, zlib, libxcrypt) and
# the libraries the programs may need that it lacks.
set(host_keys rhel9 debian12 debian13)
set(rhel9_name "the RHEL 9 family (RHEL, Rocky Linux, AlmaLinux 9)")
set(rhel9 GLIBC=2.34 GLIBCXX=3.4.29 CXXABI=1.3.13 GCC=7.0.0 OPENSSL=3.0.0 LIBSYSTEMD=252
    ZLIB=1.2.9)
set(rhel9_lacks libcrypt.so.1)
set(debian12_name "Debian 12")
set(debian12 GLIBC=2.36 GLIBCXX=3.4.30 CXXABI=1.3.13 GCC=12.0.0 OPENSSL=3.0.0 LIBSYSTEMD=252
    ZLIB=1.2.12 XCRYPT=4.4)
set(debian13_name "Debian 13")
set(debian13 GLIBC=2.41 GLIBCXX=3.4.33 CXXABI=1.3.15 GCC=14.0.0 OPENSSL=3.5.0 LIBSYSTEMD=257
    ZLIB=1.2.12 XCRYPT=4.4)
set(kinds GLIBC GLIBCXX CXXABI GCC OPENSSL LIBSYSTEMD ZLIB XCRYPT)
set(GLIBC_text "glibc")
set(GLIBCXX_text "libstdc++ (GLIBCXX)")
set(CXXABI_text "libstdc++ (CXXABI)")
set(GCC_text "libgcc_s (GCC)")
set(OPENSSL_text "OpenSSL")
set(LIBSYSTEMD_text "libsystemd")
set(ZLIB_text "zlib")
set(XCRYPT_text "libxcrypt")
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

file(COPY ${prefix}/share/man/man1/vigilon_exporter.1.gz
          ${prefix}/share/man/man1/vigilon_ruletool.1.gz ${doc}/copyright DESTINATION ${top})
foreach(program ${EXPORTER} ${RULETOOL})
  get_filename_component(program_name ${program} NAME)
  execute_process(COMMAND ${STRIP} -o ${top}/${program_name} ${program} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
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

# What the programs need: the newest version of each kind of versioned symbol, and the
# shared libraries.
execute_process(COMMAND ${OBJDUMP} -T ${top}/vigilon_exporter ${top}/vigilon_ruletool
                OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${READELF} -d ${top}/vigilon_exporter ${top}/vigilon_ruletool
                OUTPUT_VARIABLE dynamic COMMAND_ERROR_IS_FATAL ANY)
set(NEEDS "")
set(needed_kinds)
foreach(kind ${kinds})
  string(REGEX MATCHALL "[( ]${kind}_[0-9.]+" found "${symbols}")
  if(NOT found)
    continue()
  endif()
  list(TRANSFORM found REPLACE "^[( ]${kind}_" "")
  list(REMOVE_DUPLICATES found)
  list(SORT found COMPARE NATURAL ORDER DESCENDING)
  list(GET found 0 ${kind})
  list(APPEND needed_kinds ${kind})
  string(APPEND NEEDS "    ${${kind}_text} ${${kind}} or later (${kind}_${${kind}})\n")
endforeach()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
list(TRANSFORM needed REPLACE "Shared library: \\[([^]]+)\\]" "\\1")
list(REMOVE_DUPLICATES needed)
list(JOIN needed " " NEEDED)
if(NOT needed MATCHES "libstdc\\+\\+")
  string(APPEND NEEDS "    (the C++ runtime, libstdc++, is linked into the programs)\n")
endif()

# The hosts that have all of it; for each other, what it lacks.
set(fit)
foreach(host ${host_keys})
  set(lacking)
  foreach(kind ${needed_kinds})
    set(has "")
    foreach(entry ${${host}})
      if(entry MATCHES "^${kind}=(.+)$")
        set(has ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT has OR ${kind} VERSION_GREATER has)
      if(NOT has)
        set(has none)
      endif()
      list(APPEND lacking "${kind}_${${kind}} (it has ${has})")
    endif()
  endforeach()
  foreach(library ${${host}_lacks})
    if(library IN_LIST needed)
      list(APPEND lacking "${library}")
    endif()
  endforeach()
  if(lacking)
    list(JOIN lacking ", " lacking)
    message(STATUS "Not for ${${host}_name}: the programs need ${lacking}")
    if(host IN_LIST REQUIRE_HOSTS)
      message(FATAL_ERROR "The release tarball must run on ${${host}_name}, but the programs "
                          "need ${lacking}; build it on the oldest release (scripts/release.py)")
    endif()
  else()
    list(APPEND fit "${${host}_name}")
  endif()
endforeach()
if(fit)
  list(JOIN fit ", " RUNS_ON)
else()
  set(RUNS_ON "none of those this release names")
endif()
configure_file(${SOURCE}/deploy/INSTALL.in ${top}/INSTALL @ONLY)

execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf ${BUILD}/${name}.tar.gz --format=gnutar
                        --mtime=2026-01-01 ${name}
                WORKING_DIRECTORY ${BUILD}/tarball COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${stage})
message(STATUS "Wrote ${BUILD}/${name}.tar.gz (glibc ${GLIBC} or later; for ${RUNS_ON})")
