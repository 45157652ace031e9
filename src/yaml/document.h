// The first document of a YAML text as a tree of nodes, built from yaml-cpp's parser
// events. Aliases share the node of their anchor, so a document full of aliases stays
// as small as its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vigilon::yaml {

struct Node {
  enum class Type { Null, Scalar, Mapping, Sequence };
  Type type = Type::Null;
  // As the parser reports it: "?" plain and untagged, "!" quoted or block scalar
  // without a tag, otherwise the full tag.
  std::string tag;
  std::string value;  // text of a scalar
  int line = 0;       // 1-based line where the node starts
  // Indices into Document::nodes. A mapping lists key, value, key, value, ...
  std::vector<std::size_t> children;
};

struct Document {
  std::vector<Node> nodes;  // nodes[0] is the root
  const Node& root() const { return nodes.front(); }
};

// Parses the text up to the end of its first document; later documents are not
// looked at. Empty when the text holds no document (nothing, or only comments and
// blank lines). A syntax error gives "yaml: line N: <description>", or
// "yaml: <description>" when no line is known.
Result<std::optional<Document>> ParseFirstDocument(std::string_view text);

}  // namespace vigilon::yaml
