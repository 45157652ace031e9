/*
 * A small text template engine with fields, nested ranges and plain text. Parse turns the source
 * into a tree of nodes, and Execute walks that tree, looking names up in the data and appending to
 * the output. Syntax errors surface in Parse, while unknown names or names of the wrong kind
 * surface only in Execute. Both report the template name and a line, which is why each node
 * records where it starts. The tree is constant once built, so one template can be executed
 * repeatedly.
 */
#include "server/text_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace vigilon::server {

// The tree is recursive: a range owns the nodes between its opening action and its end.
// std::vector allows the element type to be incomplete here.
struct TextTemplate::Node {
  enum class Kind { Text, Field, Range };
  Kind kind;
  std::string value;       // the text itself, or the field name without the dot
  int line;                // line of the template on which the node starts
  std::vector<Node> body;  // Range only
};

namespace {

using Node = TextTemplate::Node;

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

// Input of nothing but blanks gives an empty view, so "{{ }}" ends up as an unsupported action.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "A1" passes, "1A" does
// not.
bool IsIdentifier(std::string_view s) {
  auto letter = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.empty() || !letter(s.front())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return letter(c) || digit(c); });
}

// ".Name" gives "Name"; anything else is not a field reference.
std::optional<std::string> FieldName(std::string_view s) {
  // The size test keeps a lone "." out and makes front() valid on empty input.
  if (s.size() < 2 || s.front() != '.' || !IsIdentifier(s.substr(1))) return std::nullopt;
  return std::string(s.substr(1));
}

int CountLines(std::string_view s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

TextTemplate::TextTemplate(std::string name, std::shared_ptr<const std::vector<Node>> nodes)
    : name_(std::move(name)), nodes_(std::move(nodes)) {}

Result<TextTemplate> TextTemplate::Parse(std::string name, std::string_view text) {
  auto fail = [&name](int line, std::string_view reason) {
    return Error(fmt::format("template: {}:{}: {}", name, line, reason));
  };

  // Open ranges, innermost last; the bottom entry is the template itself.
  std::vector<Node> open(1, Node{Node::Kind::Range, "", 1, {}});
  int line = 1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t action = text.find(kOpen, pos);
    const std::string_view literal = text.substr(pos, action - pos);
    if (!literal.empty()) {
      open.back().body.push_back(Node{Node::Kind::Text, std::string(literal), line, {}});
    }
    line += CountLines(literal);
    if (action == std::string_view::npos) break;

    const std::size_t close = text.find(kClose, action + kOpen.size());
    if (close == std::string_view::npos) return fail(line, "unclosed action");
    const std::string_view inner =
        text.substr(action + kOpen.size(), close - action - kOpen.size());
    const std::string_view words = Trim(inner);

    if (auto field = FieldName(words)) {
      open.back().body.push_back(Node{Node::Kind::Field, std::move(*field), line, {}});
    } else if (words.starts_with("range ") || words.starts_with("range\t")) {
      // Dropping the five letters of "range" and trimming turns "range .Links" into ".Links",
      // which gives "Links".
      auto list = FieldName(Trim(words.substr(5)));
      if (!list)
        return fail(line, fmt::format("range needs a field, got {:?}", std::string(words)));
      open.push_back(Node{Node::Kind::Range, std::move(*list), line, {}});
    } else if (words == "end") {
      // Only the bottom entry is left, so there is no range to close.
      if (open.size() == 1) return fail(line, "unexpected {{end}}");
      // The node is moved out before pop_back destroys it, then joins its parent, which is now the
      // innermost entry.
      Node finished = std::move(open.back());
      open.pop_back();
      open.back().body.push_back(std::move(finished));
    } else {
      return fail(line, fmt::format("unsupported action {:?}", std::string(words)));
    }
    // Line breaks inside the action count too, or later nodes would carry line numbers that are
    // too low.
    line += CountLines(inner);
    pos = close + kClose.size();
  }
  // A range is still open. The line reported is the last one reached, not the one where the range
  // began.
  if (open.size() > 1) return fail(line, "unexpected EOF");
  return TextTemplate(std::move(name),
                      std::make_shared<const std::vector<Node>>(std::move(open.front().body)));
}

// Appends to out without clearing it; on an error, the text written so far stays there.
Status TextTemplate::Execute(std::string& out, const TemplateData& data) const {
  return ExecuteNodes(out, *nodes_, data);
}

Status TextTemplate::ExecuteNodes(std::string& out, const std::vector<Node>& nodes,
                                  const TemplateData& data) const {
  auto fail = [this](const Node& node, std::string_view reason) {
    return Error(fmt::format("template: {}:{}: executing {:?} at <.{}>: {}", name_, node.line,
                             name_, node.value, reason));
  };

  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::Text:
        out += node.value;
        break;
      case Node::Kind::Field: {
        const auto text = data.texts.find(node.value);
        if (text == data.texts.end()) {
          // The name exists but as the other kind, which gets its own message so that a misused
          // name is not reported as unknown.
          if (data.lists.contains(node.value)) return fail(node, "can't print a list");
          return fail(node, fmt::format("can't evaluate field {}", node.value));
        }
        out += text->second;
        break;
      }
      case Node::Kind::Range: {
        const auto list = data.lists.find(node.value);
        if (list == data.lists.end()) {
          if (data.texts.contains(node.value)) return fail(node, "range can't iterate over a text");
          return fail(node, fmt::format("can't evaluate field {}", node.value));
        }
        // Each item replaces the data for the body, so outer fields cannot be reached inside a
        // range. An empty list adds nothing.
        for (const TemplateData& item : list->second) {
          if (Status err = ExecuteNodes(out, node.body, item)) return err;
        }
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace vigilon::server
