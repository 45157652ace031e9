#include "yaml/document.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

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
  }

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
};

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
    return SyntaxError(e.mark, e.msg);
  }
  Document document = builder.Take();
  if (document.nodes.empty()) return std::optional<Document>();
  return std::optional<Document>(std::move(document));
}

}  // namespace vigilon::yaml
