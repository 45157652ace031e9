# Embeds favicon.ico into vigilon_server_lib: the file's bytes become an array in a
# generated source that defines EmbeddedFavicon(). Include after vigilon_module(server).
set(favicon_ico ${CMAKE_CURRENT_SOURCE_DIR}/favicon.ico)
set(favicon_cpp ${CMAKE_CURRENT_BINARY_DIR}/favicon_data.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${favicon_ico})

file(READ ${favicon_ico} favicon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," favicon_bytes "${favicon_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       favicon_bytes "${favicon_bytes}")

set(favicon_source "// Generated from favicon.ico by embed_favicon.cmake; do not edit.
#include \"server/favicon.h\"

namespace vigilon::server {
namespace {
constexpr unsigned char kFavicon[] = {
    ${favicon_bytes}
};
}  // namespace

std::string_view EmbeddedFavicon() {
  return {reinterpret_cast<const char*>(kFavicon), sizeof kFavicon};
}

}  // namespace vigilon::server
")
# Written only when the content changes, so an unchanged icon rebuilds nothing.
file(CONFIGURE OUTPUT ${favicon_cpp} CONTENT "${favicon_source}" @ONLY)
target_sources(vigilon_server_lib PRIVATE ${favicon_cpp})
