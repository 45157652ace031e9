# The libraries the exporter builds on, as targets every module links by one name.
#
# With VIGILON_STATIC_LIBS (the default) the C++ libraries whose Debian package names
# change from release to release (libre2-9 / libre2-11 with Abseil, libfmt9 / libfmt10,
# libyaml-cpp0.7 / 0.8, libprotobuf32 / 32t64) and libdeflate are linked into the
# binary, so that one build made on the oldest release runs on the newer ones too and
# needs only what every systemd host has: libc6, libstdc++6, libgcc-s1, libsystemd0,
# libssl3 (libssl3t64), libcrypt1 and zlib1g. The tests link the same way, so they test
# what is shipped. OFF links the shared libraries instead.
option(VIGILON_STATIC_LIBS
       "Link RE2 with Abseil, fmt, yaml-cpp, protobuf and libdeflate statically" ON)

find_package(PkgConfig REQUIRED)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# protoc and the schema's include directory; the library itself is vigilon::protobuf.
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
# Boost's own package configuration (Boost 1.70 and later ship one).
find_package(Boost 1.74 REQUIRED CONFIG)
find_package(OpenSSL REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Threads REQUIRED)

# vigilon_pkg_library(TARGET MODULE ARCHIVES REGEX...): the imported target TARGET for
# the pkg-config MODULE. When static, the libraries the module lists (with --static)
# whose names match one of the REGEXes are taken as their archives, the others (zlib,
# the C library's parts) stay shared.
function(vigilon_pkg_library target module)
  cmake_parse_arguments(ARG "" "" "ARCHIVES" ${ARGN})
  set(prefix VIGILON_PC_${module})
  string(MAKE_C_IDENTIFIER ${prefix} prefix)
  pkg_check_modules(${prefix} REQUIRED QUIET ${module})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(${target} INTERFACE ${${prefix}_CFLAGS_OTHER})
  if(NOT VIGILON_STATIC_LIBS)
    target_link_libraries(${target} INTERFACE ${${prefix}_LINK_LIBRARIES} ${${prefix}_LDFLAGS_OTHER})
    return()
  endif()
  # pkg-config names a library after each one that needs it; its last mention is
  # therefore after all of them, which is the order a static link wants.
  set(names ${${prefix}_STATIC_LIBRARIES})
  list(REVERSE names)
  list(REMOVE_DUPLICATES names)
  list(REVERSE names)
  set(libraries)
  foreach(name ${names})
    set(archive_wanted FALSE)
    foreach(pattern ${ARG_ARCHIVES})
      if(name MATCHES "^(${pattern})$")
        set(archive_wanted TRUE)
      endif()
    endforeach()
    if(NOT archive_wanted)
      list(APPEND libraries ${name})
      continue()
    endif()
    find_library(VIGILON_ARCHIVE_${name} NAMES lib${name}.a
                 HINTS ${${prefix}_STATIC_LIBRARY_DIRS} NO_CACHE)
    if(NOT VIGILON_ARCHIVE_${name})
      message(FATAL_ERROR "lib${name}.a, which ${module} needs, is not installed; "
                          "install its -dev package or configure with -DVIGILON_STATIC_LIBS=OFF")
    endif()
    list(APPEND libraries ${VIGILON_ARCHIVE_${name}})
  endforeach()
  target_link_libraries(${target} INTERFACE ${libraries} ${${prefix}_STATIC_LDFLAGS_OTHER})
endfunction()

vigilon_pkg_library(vigilon::re2 re2 ARCHIVES re2 "absl_.*")
vigilon_pkg_library(vigilon::protobuf protobuf ARCHIVES protobuf)
vigilon_pkg_library(vigilon::yaml-cpp yaml-cpp ARCHIVES yaml-cpp)
vigilon_pkg_library(vigilon::libdeflate libdeflate ARCHIVES deflate)
# Debian ships fmt as a shared library only: the static form compiles its one source
# file of its own into the program.
if(VIGILON_STATIC_LIBS)
  add_library(vigilon_fmt_static STATIC ${CMAKE_CURRENT_LIST_DIR}/fmt_compiled_part.cpp)
  target_include_directories(vigilon_fmt_static SYSTEM PUBLIC
                             $<TARGET_PROPERTY:fmt::fmt-header-only,INTERFACE_INCLUDE_DIRECTORIES>)
  add_library(vigilon::fmt ALIAS vigilon_fmt_static)
else()
  add_library(vigilon::fmt ALIAS fmt::fmt)
endif()

# libcrypt is libcrypt.so.1 on Debian and libcrypt.so.2 on the RHEL 9 family: the programs
# of the release tarball (those whose target property VIGILON_PORTABLE is set, see
# vigilon_program) carry its archive in the binary, the others link the shared library.
find_library(VIGILON_LIBCRYPT_ARCHIVE NAMES libcrypt.a)
add_library(vigilon::crypt INTERFACE IMPORTED GLOBAL)
if(VIGILON_LIBCRYPT_ARCHIVE)
  target_link_libraries(vigilon::crypt INTERFACE
                        "$<IF:$<BOOL:$<TARGET_PROPERTY:VIGILON_PORTABLE>>,${VIGILON_LIBCRYPT_ARCHIVE},crypt>")
else()
  target_link_libraries(vigilon::crypt INTERFACE crypt)
endif()
