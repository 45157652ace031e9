#include "yaml/document.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <istream>
#include <streambuf>
#include <unordered_map>

#include <fmt/format.h>

namespace vigilon::yaml {
namespace {

// Reads a string_view through an istream without copying it.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Builds the node tree from the events of one document. Collections are built with
// an explicit stack, so no recursion of ours depends on the depth of the input.
class TreeBuilder : public YAML::EventHandler {
 public:
  Document Take() { return std::move(document_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Attach(Add(Node::Type::Null, mark, "?", ""), anchor);
  }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    // yaml-cpp has already refused aliases to unknown anchors.
    const auto found = anchors_.find(anchor);
    if (found != anchors_.end()) Attach(found->second, YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Attach(Add(Node::Type::Scalar, mark, tag, value), anchor);
    last_scalar_ = tag == "?" ? -1 : mark.pos;
  }

  // Where the last scalar of the document starts, when it is not a plain one.
  int last_non_plain_scalar() const { return last_scalar_; }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Add(Node::Type::Sequence, mark, tag, ""), anchor);
  }
  void OnSequenceEnd() override { open_.pop_back(); }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Add(Node::Type::Mapping, mark, tag, ""), anchor);
  }
  void OnMapEnd() override { open_.pop_back(); }

 private:
  std::size_t Add(Node::Type type, const YAML::Mark& mark, const std::string& tag,
                  const std::string& value) {
    Node node;
    node.type = type;
    node.tag = tag;
    node.value = value;
    node.line = mark.line + 1;
    document_.nodes.push_back(std::move(node));
    return document_.nodes.size() - 1;
  }

  // Places the node in the collection being built (the root needs no place: it is
  // nodes[0]) and remembers its anchor.
  void Attach(std::size_t index, YAML::anchor_t anchor) {
    if (!open_.empty()) document_.nodes[open_.back()].children.push_back(index);
    if (anchor != YAML::NullAnchor) anchors_[anchor] = index;
  }

  void Open(std::size_t index, YAML::anchor_t anchor) {
    Attach(index, anchor);
    open_.push_back(index);
  }

  Document document_;
  std::vector<std::size_t> open_;
  std::unordered_map<YAML::anchor_t, std::size_t> anchors_;
  int last_scalar_ = -1;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// yaml-cpp takes a quoted scalar whose closing quote is missing, when the text ends
// with a line end, as running to the end of the text. Such a scalar swallows every key
// after it, so it is a syntax error here, as it is for YAML itself. Only the last scalar
// of the document can be one.
bool IsUnterminatedQuote(std::string_view text, int scalar_position) {
  // Positions count bytes of UTF-8 text after a byte order mark; other encodings are
  // not checked.
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.substr(0, 4).find('\0') != std::string_view::npos ||
             text.starts_with("\xFE\xFF") || text.starts_with("\xFF\xFE")) {
    return false;
  }
  std::size_t i = static_cast<std::size_t>(scalar_position);
  // The mark of a tagged or anchored scalar is at its first property.
  while (i < text.size() && (text[i] == '!' || text[i] == '&')) {
    while (i < text.size() && !IsSpace(text[i])) ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
  }
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return false;
  const char quote = text[i];
  for (++i; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;  // '' is a quote inside a single-quoted scalar
      } else {
        return false;
      }
    }
  }
  return true;
}

int LastLine(std::string_view text) {
  return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The first line, up to `last` (0: any), with a tab among the spaces and block indicators
// ("- ", "? ", ": ") before its content; 0 for none. YAML indents with spaces only, and
// yaml-cpp's description of what a tab there breaks seldom names the tab.
int FirstLineIndentedWithTab(std::string_view text, int last) {
  int line = 1;
  for (std::size_t start = 0; start < text.size() && (last == 0 || line <= last); ++line) {
    std::size_t i = start;
    while (i < text.size()) {
      if (text[i] == ' ') {
        ++i;
      } else if (text[i] == '\t') {
        return line;
      } else if ((text[i] == '-' || text[i] == '?' || text[i] == ':') && i + 1 < text.size() &&
                 (text[i + 1] == ' ' || text[i + 1] == '\t')) {
        ++i;
      } else {
        break;
      }
    }
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return 0;
}

Error SyntaxError(const YAML::Mark& mark, std::string_view description) {
  if (mark.is_null()) return Error(fmt::format("yaml: {}", description));
  return Error(fmt::format("yaml: line {}: {}", mark.line + 1, description));
}

}  // namespace

Result<std::optional<Document>> ParseFirstDocument(std::string_view text) {
  ViewBuffer buffer(text);
  std::istream input(&buffer);
  TreeBuilder builder;
  try {
    YAML::Parser parser(input);
    if (!parser.HandleNextDocument(builder)) return std::optional<Document>();
  } catch (const YAML::DeepRecursion& e) {
    return SyntaxError(e.mark, fmt::format("exceeded max depth of {}", e.depth()));
  } catch (const YAML::Exception& e) {
    if (const int tab = FirstLineIndentedWithTab(text, e.mark.is_null() ? 0 : e.mark.line + 1)) {
      return Error(
          fmt::format("yaml: line {}: a tab in the indentation (YAML indents with "
                      "spaces only)",
                      tab));
    }
    return SyntaxError(e.mark, e.msg);
  }
  if (builder.last_non_plain_scalar() >= 0 &&
      IsUnterminatedQuote(text, builder.last_non_plain_scalar())) {
    return Error(fmt::format("yaml: line {}: found unexpected end of stream", LastLine(text)));
  }
  Document document = builder.Take();
  if (document.nodes.empty()) return std::optional<Document>();
  return std::optional<Document>(std::move(document));
}

}  // namespace vigilon::yaml
