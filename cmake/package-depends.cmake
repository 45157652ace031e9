# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE). For the Debian
# package: Depends is what the packaged binaries need, as dpkg-shlibdeps finds it, with
# the new name of each library that a later Debian release renamed without changing
# its ABI given as an alternative, so that the one package installs on both releases.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Old name, new name (Debian 13's 64-bit time_t transition).
set(renamed_libraries "libssl3;libssl3t64")

find_program(dpkg_shlibdeps dpkg-shlibdeps)
if(NOT dpkg_shlibdeps)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian package dpkg-dev) is needed to build the package")
endif()
# dpkg-shlibdeps wants to be run from a source package, which it knows by debian/control.
set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
file(MAKE_DIRECTORY "${work}/debian")
file(TOUCH "${work}/debian/control")
list(TRANSFORM CPACK_VIGILON_BINARIES PREPEND "-e" OUTPUT_VARIABLE binaries)
execute_process(
  COMMAND ${dpkg_shlibdeps} -O ${binaries}
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE shlibdeps
  ERROR_VARIABLE shlibdeps_errors
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT shlibdeps MATCHES "^shlibs:Depends=(.+)$")
  message(FATAL_ERROR "dpkg-shlibdeps ${CPACK_VIGILON_BINARIES}: ${shlibdeps_errors}")
endif()
set(depends "${CMAKE_MATCH_1}")
list(LENGTH renamed_libraries count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET renamed_libraries ${i} old)
  list(GET renamed_libraries ${j} new)
  string(REGEX REPLACE "(^|, )(${old}( \\([^)]*\\))?)(,|$)" "\\1\\2 | ${new}\\4" depends "${depends}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
