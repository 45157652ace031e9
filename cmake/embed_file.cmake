# vigilon_embed_file(TARGET FILE HEADER NAMESPACE FUNCTION): the bytes of FILE become an
# array in a source generated for TARGET, which defines
# `std::string_view NAMESPACE::FUNCTION()` as declared in HEADER, so that the program
# has the file without reading it. The source is written only when the content changes,
# so an unchanged file rebuilds nothing.
function(vigilon_embed_file target file header namespace function)
  get_filename_component(file_name ${file} NAME)
  get_filename_component(stem ${file} NAME_WE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${stem}_data.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})

  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
         bytes "${bytes}")

  set(source "// Generated from ${file_name} by cmake/embed_file.cmake; do not edit.
#include \"${header}\"

namespace ${namespace} {
namespace {
constexpr unsigned char kBytes[] = {
    ${bytes}
};
}  // namespace

std::string_view ${function}() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes};
}

}  // namespace ${namespace}
")
  file(CONFIGURE OUTPUT ${generated} CONTENT "${source}" @ONLY)
  target_sources(${target} PRIVATE ${generated})
endfunction()
