// What a scalar of the configuration file means: the YAML 1.1 resolution of plain
// scalars (null, booleans, integers, floating-point numbers, text) and of tagged ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vigilon::yaml {

struct ResolvedScalar {
  // Invalid: a value that does not fit its explicit tag (!!int abc); every field
  // refuses it.
  enum class Kind { Null, Bool, Int, Float, Text, Invalid };
  Kind kind = Kind::Text;
  // The kind as type errors print it: "!!str", "!!int", ... or a custom tag as written.
  std::string tag;
  bool boolean = false;
  // Integers: the value when it fits a signed 64-bit integer; larger ones (up to the
  // unsigned 64-bit range) are still integers but have no value here.
  bool fits_int64 = false;
  std::int64_t integer = 0;
  double floating = 0;
};

// Resolves a scalar from its text and its tag as the parser reports it: "?" for a plain
// scalar without a tag, "!" for a quoted or block scalar without one, otherwise the
// full tag ("tag:yaml.org,2002:int", "!custom").
//
// Plain scalars: "", ~, null, Null, NULL are null; y Y yes Yes YES true True TRUE on
// On ON and n N no No NO false False FALSE off Off OFF are booleans; integers have an
// optional sign, ignore underscores, and take the prefixes 0x, 0o, 0b or a leading 0
// (octal); other decimal numbers with a fraction or an exponent, and .inf, -.inf, .nan
// are floating-point. Everything else, and every non-plain scalar, is text. An
// explicit !!str makes any value text; !!int, !!float, !!bool and !!null demand that
// kind (!!float also takes an integer), and a value that does not fit is Invalid.
// Other tags give text, shown with their tag.
ResolvedScalar ResolveScalar(std::string_view tag, std::string_view value);

// "tag:yaml.org,2002:int" becomes "!!int"; other tags stay as they are.
std::string ShortTag(std::string_view tag);

}  // namespace vigilon::yaml
