# Embeds deploy/rules/extended.yml into vigilon_rules_lib: the file's bytes become an
# array in a generated source that defines ExtendedRulesText(). Include after
# vigilon_module(rules).
set(extended_yml ${PROJECT_SOURCE_DIR}/deploy/rules/extended.yml)
set(extended_cpp ${CMAKE_CURRENT_BINARY_DIR}/extended_rules_data.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${extended_yml})

file(READ ${extended_yml} extended_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," extended_bytes "${extended_hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
       extended_bytes "${extended_bytes}")

set(extended_source "// Generated from deploy/rules/extended.yml by embed_extended_rules.cmake; do not edit.
#include \"rules/extended_rules.h\"

namespace vigilon::rules {
namespace {
constexpr unsigned char kExtendedRules[] = {
    ${extended_bytes}
};
}  // namespace

std::string_view ExtendedRulesText() {
  return {reinterpret_cast<const char*>(kExtendedRules), sizeof kExtendedRules};
}

}  // namespace vigilon::rules
")
# Written only when the content changes, so an unchanged file rebuilds nothing.
file(CONFIGURE OUTPUT ${extended_cpp} CONTENT "${extended_source}" @ONLY)
target_sources(vigilon_rules_lib PRIVATE ${extended_cpp})
