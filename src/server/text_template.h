// A small text template engine: values are inserted verbatim, without HTML escaping.
// Actions: {{.Field}} inserts a text field of the current record; {{range .List}} ...
// {{end}} repeats its body once per record of a list, with that record as the current
// one inside the body.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vigilon::server {

// A record a template is filled from: named texts and named lists of records.
struct TemplateData {
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<TemplateData>> lists;
};

class TextTemplate {
 public:
  // Parses `text` into a template called `name`. Errors read
  // "template: NAME:LINE: reason".
  static Result<TextTemplate> Parse(std::string name, std::string_view text);

  // Fills the template from `data`, appending to `out`. On error `out` holds what was
  // written before the failing action.
  Status Execute(std::string& out, const TemplateData& data) const;

  const std::string& name() const { return name_; }

  // One piece of the parsed template; defined with the parser.
  struct Node;

 private:
  TextTemplate(std::string name, std::shared_ptr<const std::vector<Node>> nodes);
  Status ExecuteNodes(std::string& out, const std::vector<Node>& nodes,
                      const TemplateData& data) const;

  std::string name_;
  std::shared_ptr<const std::vector<Node>> nodes_;
};

}  // namespace vigilon::server
