#include "yaml/binding.h"

#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/int64_range.h"
#include "units/duration.h"
#include "yaml/document.h"
#include "yaml/scalar.h"

namespace vigilon::yaml {

Binding::Binding(std::string type_name) : type_name_(std::move(type_name)) {}

Binding& Binding::Text(std::string key, std::string* field) {
  fields_.push_back(Field{std::move(key), field, {}});
  return *this;
}

Binding& Binding::TextList(std::string key, std::vector<std::string>* field) {
  fields_.push_back(Field{std::move(key), field, {}});
  return *this;
}

Binding& Binding::Bool(std::string key, bool* field) {
  fields_.push_back(Field{std::move(key), field, {}});
  return *this;
}

Binding& Binding::Int64(std::string key, std::int64_t* field) {
  fields_.push_back(Field{std::move(key), field, {}});
  return *this;
}

Binding& Binding::Duration(std::string key, std::int64_t* field) {
  fields_.push_back(Field{std::move(key), Field::DurationTarget{field}, {}});
  return *this;
}

Binding& Binding::Mapping(std::string key, Binding nested) {
  fields_.push_back(Field{std::move(key), std::move(nested), {}});
  return *this;
}

Binding& Binding::About(std::string meaning) {
  if (!fields_.empty()) fields_.back().meaning = std::move(meaning);
  return *this;
}

namespace {

// What the field holds now, written as the file would give it.
std::string ValueText(const Binding::Field& field) {
  return std::visit(
      [](const auto& target) -> std::string {
        using Target = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<Target, std::string*>) {
          return *target;
        } else if constexpr (std::is_same_v<Target, std::vector<std::string>*>) {
          return target->empty() ? std::string() : fmt::format("[{}]", fmt::join(*target, ", "));
        } else if constexpr (std::is_same_v<Target, bool*>) {
          return *target ? "true" : "false";
        } else if constexpr (std::is_same_v<Target, std::int64_t*>) {
          return std::to_string(*target);
        } else if constexpr (std::is_same_v<Target, Binding::Field::DurationTarget>) {
          return units::FormatDuration(*target.field);
        } else {
          return std::string();
        }
      },
      field.target);
}

void DescribeInto(const Binding& binding, const std::string& prefix,
                  std::vector<KeyDescription>& keys) {
  for (const Binding::Field& field : binding.fields()) {
    if (const auto* nested = std::get_if<Binding>(&field.target)) {
      DescribeInto(*nested, prefix + field.key + ".", keys);
    } else {
      keys.push_back(
          {.key = prefix + field.key, .value = ValueText(field), .meaning = field.meaning});
    }
  }
}

}  // namespace

std::vector<KeyDescription> Describe(const Binding& binding) {
  std::vector<KeyDescription> keys;
  DescribeInto(binding, "", keys);
  return keys;
}

namespace {

using Assignment = std::variant<std::pair<std::string*, std::string>,
                                std::pair<std::vector<std::string>*, std::vector<std::string>>,
                                std::pair<bool*, bool>, std::pair<std::int64_t*, std::int64_t>>;

// Aliases let a small document name the same mapping many times over. Decoding visits
// every node once when there are none; past this many visits per node the document is
// refused instead of being expanded.
constexpr std::size_t kVisitsPerNode = 10;
constexpr std::size_t kMinVisits = 10000;

// The value of a type error: cut to 7 characters and "..." from 11 characters on.
std::string ShortenedValue(std::string_view value) {
  std::size_t characters = 0;
  std::size_t cut = value.size();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;  // UTF-8 continuation
    // `cut` becomes the byte offset of the eighth character, so the cut falls between whole UTF-8
    // characters. "abcdefghijkl" has 12 characters and becomes "abcdefg...", while a value of 10
    // characters is returned whole.
    if (characters == 7) cut = i;
    ++characters;
  }
  if (characters < 11) return std::string(value);
  return std::string(value.substr(0, cut)) + "...";
}

// Walks the document against the binding and records what it would change. Nothing is
// written to the fields here, so a refused document changes nothing.
class Decoder {
 public:
  // The limit grows with the document: 50 nodes allow 50 * 10 + 10000 = 10500 visits. The fixed
  // part leaves room for small documents that reuse an anchor often.
  explicit Decoder(const Document& document)
      : document_(document), visit_limit_(document.nodes.size() * kVisitsPerNode + kMinVisits) {}

  // Records the changes for one mapping and comes back here through DecodeField for nested ones. A
  // null empties the record; any other node that is not a mapping is a single type error and
  // leaves the fields alone. The recursion goes only as deep as the nested bindings, however deep
  // the text is.
  void DecodeRecord(const Node& node, const Binding& binding) {
    if (!Visit()) return;
    switch (node.type) {
      case Node::Type::Null:
        Empty(binding);
        return;
      case Node::Type::Scalar: {
        const ResolvedScalar resolved = ResolveScalar(node.tag, node.value);
        if (resolved.kind == ResolvedScalar::Kind::Null) {
          Empty(binding);
        } else {
          TypeError(node, resolved.tag, binding.type_name());
        }
        return;
      }
      case Node::Type::Sequence:
        TypeError(node, CollectionTag(node), binding.type_name());
        return;
      case Node::Type::Mapping:
        break;
    }
    for (std::size_t i = 0; i + 1 < node.children.size(); i += 2) {
      // Each key and value pair costs a visit on top of the one for the mapping itself, so a
      // mapping reached through many aliases is paid for every time. Once the limit is passed,
      // later calls of Visit fail too, which ends the enclosing loops as well.
      if (!Visit()) return;
      // Keys follow the rules of text fields, so 1 or yes matches a field key spelled the same
      // way. A sequence or mapping used as a key is a type error, and its value is skipped.
      std::optional<std::string> key = DecodeText(At(node.children[i]), "string");
      if (!key) continue;
      for (const Binding::Field& field : binding.fields()) {
        if (field.key == *key) DecodeField(At(node.children[i + 1]), field);
      }
    }
  }

  // Ask this before using assignments(): a walk stopped by the limit leaves only part of the
  // document's changes in the list.
  bool too_much_aliasing() const { return visits_ > visit_limit_; }
  const std::vector<std::string>& type_errors() const { return type_errors_; }
  const std::vector<Assignment>& assignments() const { return assignments_; }

 private:
  const Node& At(std::size_t index) const { return document_.nodes[index]; }

  bool Visit() { return ++visits_ <= visit_limit_; }

  static std::string CollectionTag(const Node& node) {
    if (node.tag == "?" || node.tag == "!") {
      return node.type == Node::Type::Mapping ? "!!map" : "!!seq";
    }
    return ShortTag(node.tag);
  }

  void TypeError(const Node& node, std::string_view tag, std::string_view type_name) {
    std::string value;
    if (node.type == Node::Type::Scalar) value = fmt::format(" `{}`", ShortenedValue(node.value));
    type_errors_.push_back(
        fmt::format("line {}: cannot unmarshal {}{} into {}", node.line, tag, value, type_name));
  }

  // The node as a scalar: null for a null node, otherwise its resolution. Collections
  // are type errors.
  std::optional<ResolvedScalar> Scalar(const Node& node, std::string_view type_name) {
    if (node.type == Node::Type::Null) return ResolveScalar("?", "");
    if (node.type != Node::Type::Scalar) {
      TypeError(node, CollectionTag(node), type_name);
      return std::nullopt;
    }
    ResolvedScalar resolved = ResolveScalar(node.tag, node.value);
    if (resolved.kind == ResolvedScalar::Kind::Invalid) {
      TypeError(node, resolved.tag, type_name);
      return std::nullopt;
    }
    return resolved;
  }

  std::optional<std::string> DecodeText(const Node& node, std::string_view type_name) {
    const std::optional<ResolvedScalar> resolved = Scalar(node, type_name);
    if (!resolved) return std::nullopt;
    if (resolved->kind == ResolvedScalar::Kind::Null) return std::string();
    return node.value;
  }

  // A sequence of scalars, or one scalar alone.
  std::optional<std::vector<std::string>> DecodeTextList(const Node& node) {
    if (node.type != Node::Type::Sequence) {
      const std::optional<ResolvedScalar> resolved = Scalar(node, "[]string");
      if (!resolved) return std::nullopt;
      if (resolved->kind == ResolvedScalar::Kind::Null) return std::vector<std::string>();
      return std::vector<std::string>{node.value};
    }
    std::vector<std::string> texts;
    bool complete = true;
    for (std::size_t child : node.children) {
      if (!Visit()) return std::nullopt;
      std::optional<std::string> text = DecodeText(At(child), "string");
      complete = complete && text.has_value();
      if (text) texts.push_back(std::move(*text));
    }
    if (!complete) return std::nullopt;
    return texts;
  }

  std::optional<bool> DecodeBool(const Node& node) {
    const std::optional<ResolvedScalar> resolved = Scalar(node, "bool");
    if (!resolved) return std::nullopt;
    if (resolved->kind == ResolvedScalar::Kind::Null) return false;
    if (resolved->kind == ResolvedScalar::Kind::Bool) return resolved->boolean;
    TypeError(node, resolved->tag, "bool");
    return std::nullopt;
  }

  // Integers and floating-point numbers (without their fraction); text goes through
  // `parse_text`, which refuses it with an empty result.
  template <class ParseText>
  std::optional<std::int64_t> DecodeNumber(const Node& node, std::string_view type_name,
                                           ParseText parse_text) {
    const std::optional<ResolvedScalar> resolved = Scalar(node, type_name);
    if (!resolved) return std::nullopt;
    std::optional<std::int64_t> value;
    switch (resolved->kind) {
      case ResolvedScalar::Kind::Null:
        value = 0;
        break;
      case ResolvedScalar::Kind::Int:
        // An integer beyond the signed range, such as 9223372036854775808, leaves `value` empty
        // and ends in the type error below; it is not clamped.
        if (resolved->fits_int64) value = resolved->integer;
        break;
      case ResolvedScalar::Kind::Float:
        value = TruncateToInt64(resolved->floating);
        break;
      case ResolvedScalar::Kind::Text:
        value = parse_text(node.value);
        break;
      default:
        break;
    }
    if (!value) TypeError(node, resolved->tag, type_name);
    return value;
  }

  void DecodeField(const Node& node, const Binding::Field& field) {
    std::visit(
        [&](const auto& target) {
          using Target = std::decay_t<decltype(target)>;
          if constexpr (std::is_same_v<Target, std::string*>) {
            if (auto text = DecodeText(node, "string"))
              assignments_.emplace_back(std::pair(target, *text));
          } else if constexpr (std::is_same_v<Target, std::vector<std::string>*>) {
            if (auto texts = DecodeTextList(node))
              assignments_.emplace_back(std::pair(target, std::move(*texts)));
          } else if constexpr (std::is_same_v<Target, bool*>) {
            if (auto flag = DecodeBool(node)) assignments_.emplace_back(std::pair(target, *flag));
          } else if constexpr (std::is_same_v<Target, std::int64_t*>) {
            auto no_text = [](std::string_view) { return std::optional<std::int64_t>(); };
            if (auto number = DecodeNumber(node, "int64", no_text)) {
              assignments_.emplace_back(std::pair(target, *number));
            }
          } else if constexpr (std::is_same_v<Target, Binding::Field::DurationTarget>) {
            auto duration_text = [](std::string_view text) -> std::optional<std::int64_t> {
              Result<std::int64_t> parsed = units::ParseDuration(text);
              if (!parsed) return std::nullopt;
              return *parsed;
            };
            if (auto duration = DecodeNumber(node, "time.Duration", duration_text)) {
              assignments_.emplace_back(std::pair(target.field, *duration));
            }
          } else {
            DecodeRecord(node, target);
          }
        },
        field.target);
  }

  // A null value empties every field of the record, nested records included.
  void Empty(const Binding& binding) {
    for (const Binding::Field& field : binding.fields()) {
      std::visit(
          [&](const auto& target) {
            using Target = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Target, std::string*>) {
              assignments_.emplace_back(std::pair(target, std::string()));
            } else if constexpr (std::is_same_v<Target, std::vector<std::string>*>) {
              assignments_.emplace_back(std::pair(target, std::vector<std::string>()));
            } else if constexpr (std::is_same_v<Target, bool*>) {
              assignments_.emplace_back(std::pair(target, false));
            } else if constexpr (std::is_same_v<Target, std::int64_t*>) {
              assignments_.emplace_back(std::pair(target, std::int64_t{0}));
            } else if constexpr (std::is_same_v<Target, Binding::Field::DurationTarget>) {
              assignments_.emplace_back(std::pair(target.field, std::int64_t{0}));
            } else {
              Empty(target);
            }
          },
          field.target);
    }
  }

  const Document& document_;
  const std::size_t visit_limit_;
  std::size_t visits_ = 0;
  std::vector<std::string> type_errors_;
  std::vector<Assignment> assignments_;
};

// Runs in the recorded order, so when a key is given twice both changes are written and the later
// one stays. A later value of the wrong kind was not recorded, and then the earlier one holds.
void Apply(const std::vector<Assignment>& assignments) {
  for (const Assignment& assignment : assignments) {
    std::visit([](const auto& change) { *change.first = change.second; }, assignment);
  }
}

}  // namespace

Status Decode(std::string_view text, const Binding& binding, NoDocument no_document) {
  Result<std::optional<Document>> parsed = ParseFirstDocument(text);
  if (!parsed) return parsed.error();
  if (!*parsed) {
    if (no_document == NoDocument::kEof) return Error("EOF");
    return std::nullopt;
  }
  // The decoder refers to the tree inside `parsed`, which must stay alive during the walk. The
  // assignments carry their own copies of the values.
  Decoder decoder(**parsed);
  decoder.DecodeRecord((*parsed)->root(), binding);
  if (decoder.too_much_aliasing()) return Error("yaml: document contains excessive aliasing");
  Apply(decoder.assignments());
  if (decoder.type_errors().empty()) return std::nullopt;
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& line : decoder.type_errors()) message += "\n  " + line;
  return Error(std::move(message));
}

}  // namespace vigilon::yaml
