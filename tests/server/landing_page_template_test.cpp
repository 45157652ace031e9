/*
 * Exercises the small template language in two stages: parsing a text into a template, and filling
 * it from a record of texts and nested lists. Both stages report errors that name the template and
 * a line, and the tests compare these messages in full. Tables of short templates run through
 * shared helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/text_template.h"

namespace vigilon::server {
namespace {

// Makes a record from its single texts and, optionally, named lists of further records. Lists can
// nest to any depth this way.
TemplateData Record(std::map<std::string, std::string> texts,
                    std::map<std::string, std::vector<TemplateData>> lists = {}) {
  return TemplateData{std::move(texts), std::move(lists)};
}

// Parses and fills in one go and returns whichever error comes first. The Status from Execute
// holds an error only on failure, so the branch is taken just then.
Result<std::string> Fill(std::string_view text, const TemplateData& data) {
  auto parsed = TextTemplate::Parse("page", text);
  if (!parsed) return parsed.error();
  std::string out;
  if (Status err = parsed->Execute(out, data)) return *err;
  return out;
}

TEST(TextTemplateTest, FillsFieldsAndLoops) {
  // Groups is a list whose items have lists of their own. The first yields "g1(ab)" and the
  // second, with no items, "g2()"; Text means the group's text outside the inner loop and the
  // item's text inside it.
  const TemplateData data = Record(
      {{"Name", "exp"}, {"Version", "2"}},
      {{"Links",
        {Record({{"Address", "/a"}, {"Text", "A"}}), Record({{"Address", "/b"}, {"Text", "B"}})}},
       {"None", {}},
       {"Groups",
        {Record({{"Text", "g1"}}, {{"Items", {Record({{"Text", "a"}}), Record({{"Text", "b"}})}}}),
         Record({{"Text", "g2"}}, {{"Items", {}}})}}});
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain { text } with braces", "plain { text } with braces"},
      {"{{.Name}} v{{ .Version }}", "exp v2"},
      {"[{{range .Links}}<{{.Address}}|{{.Text}}>{{end}}]", "[</a|A></b|B>]"},
      {"{{range .None}}never{{end}}after", "after"},
      {"{{range .Groups}}{{.Text}}({{range .Items}}{{.Text}}{{end}}){{end}}", "g1(ab)g2()"},
      {"a\n{{.Name}}\n", "a\nexp\n"},
  };
  for (const Case& c : cases) {
    auto out = Fill(c.text, data);
    ASSERT_TRUE(out.ok()) << c.text << ": " << out.error().message();
    EXPECT_EQ(*out, c.want) << c.text;
  }
}

TEST(TextTemplateTest, InsertsValuesVerbatim) {
  // The value itself contains {{.Name}}, and the record has no such field. Output is not scanned
  // again, so this neither expands nor fails, and quotes and angle brackets stay unescaped.
  auto out = Fill("<a href=\"{{.Address}}\">", Record({{"Address", "/x\"<y>&{{.Name}}"}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "<a href=\"/x\"<y>&{{.Name}}\">");
}

TEST(TextTemplateTest, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a\n\n{{.Name", "template: page:3: unclosed action"},
      {"{{end}}", "template: page:1: unexpected {{end}}"},
      {"x\n{{range .Links}}\n{{.Text}}", "template: page:3: unexpected EOF"},
      {"{{Name}}", "template: page:1: unsupported action \"Name\""},
      {"{{}}", "template: page:1: unsupported action \"\""},
      {"{{.}}", "template: page:1: unsupported action \".\""},
      {"{{.A.B}}", "template: page:1: unsupported action \".A.B\""},
      {"{{- .Name}}", "template: page:1: unsupported action \"- .Name\""},
      {"{{range Links}}{{end}}", "template: page:1: range needs a field, got \"range Links\""},
      {"{{range}}{{end}}", "template: page:1: unsupported action \"range\""},
  };
  for (const Case& c : cases) {
    auto parsed = TextTemplate::Parse("page", c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error) << c.text;
  }
}

TEST(TextTemplateTest, FillErrorsNameTheField) {
  // Name is a text and Links a list, so each can be used in the wrong role below. These templates
  // all parse; the errors arise only while filling.
  const TemplateData data = Record({{"Name", "exp"}}, {{"Links", {Record({{"Text", "A"}})}}});
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"{{.Nme}}", "template: page:1: executing \"page\" at <.Nme>: can't evaluate field Nme"},
      {"\n{{.Links}}", "template: page:2: executing \"page\" at <.Links>: can't print a list"},
      {"{{range .Name}}{{end}}",
       "template: page:1: executing \"page\" at <.Name>: range can't iterate over a text"},
      {"{{range .Nope}}{{end}}",
       "template: page:1: executing \"page\" at <.Nope>: can't evaluate field Nope"},
      // Inside a loop the fields are the item's, not the outer record's.
      {"{{range .Links}}{{.Name}}{{end}}",
       "template: page:1: executing \"page\" at <.Name>: can't evaluate field Name"},
  };
  for (const Case& c : cases) {
    auto out = Fill(c.text, data);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vigilon::server
