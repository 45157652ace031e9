/*
 * Checks that rule files become rules behind the ten built-in ones, or else a single message that
 * says where the problem is. The tests write small YAML files into a temporary directory, pass
 * their paths or a glob to LoadRules with the extended set off, and compare the exact error text
 * or the resulting rules. Most faulty files are one good rule with one piece of text replaced, so
 * the line numbers expected in the messages depend on the layout of that rule.
 */
#include "rules/load_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "support/temp_dir.h"

namespace vigilon::rules {
namespace {

using ::testing::ElementsAre;

// GoogleTest builds a new fixture for each test, so every test has its own temp_ and does not hand
// its files on to the globs of another.
class LoadRulesTest : public ::testing::Test {
 protected:
  // Gives back the path of the file, which callers pass on to LoadRules and also build into the
  // messages they expect.
  std::string Write(const std::string& name, const std::string& content) {
    return temp_.Write(name, content);
  }
  // The message of loading these files, or "" when they load.
  std::string Problem(const std::vector<std::string>& files) {
    // With false the extended set stays out, so a case can collide only with the built-in rules or
    // with rules from its own files.
    Result<std::shared_ptr<const classify::RuleSet>> loaded = LoadRules({false, files});
    return loaded ? "" : loaded.error().message();
  }

  // Must stay declared before dir_, because members are initialised in the order of declaration
  // and dir_ takes its value from temp_.
  test_support::TempDir temp_;
  const std::string dir_ = temp_.path();
};

// A rule that counts a PAM failure per service; each case below changes one thing.
const std::string kGood = R"(rules:
  - name: pamFailure
    pattern: 'pam_unix\((?P<service>[^:]+):auth\): authentication failure;.* rhost=(?P<address>\S*)'
    family: vigilon_pam_auth_failure_total
    help: Total number of PAM authentication failures
    labels:
      service: service
      ip_address: address
)";

// Changes the first occurrence only. A text that is not found fails the test, since otherwise a
// case would load the unchanged rule after an edit to kGood and fail for a confusing reason.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Every problem of a rule file gives one line: the file, the line, the problem.
TEST_F(LoadRulesTest, EachProblemNamesTheFileTheLineAndTheProblem) {
  // The unchanged rule has to load first. Only then does an error in a case derived from it come
  // from the change made there.
  ASSERT_EQ(Problem({Write("good.yml", kGood)}), "");
  const struct {
    std::string content;
    std::string message;  // after "<file>:"
  } cases[] = {
      {"rules: [\n  - name: x\n", "2: illegal block entry"},
      {"- a\n- b\n", "1: a rule file is a mapping with the key rules, not a list"},
      {"rule:\n  - name: x\n", "1: unknown key \"rule\"; a rule file has the key rules"},
      {"rules: {}\n", "1: rules: a list of rules is wanted, not a mapping"},
      {"rules:\n  - pamFailure\n",
       "2: a rule is a mapping with the keys name, pattern, family, help, labels, fixed_labels, "
       "not a text"},
      {Replace(kGood, "    help:", "    halp:"),
       "5: unknown key \"halp\" in a rule; its keys are name, pattern, family, help, labels, "
       "fixed_labels"},
      {Replace(kGood, "    help:", "    family: x\n    help:"), "5: key \"family\" is given twice"},
      {Replace(kGood, "  - name: pamFailure\n", "  - family_name: x\n"),
       "2: unknown key \"family_name\" in a rule; its keys are name, pattern, family, help, "
       "labels, fixed_labels"},
      {Replace(kGood, "  - name: pamFailure\n    pattern", "  - pattern"),
       "2: a rule needs a name (name:)"},
      {Replace(kGood, "    family: vigilon_pam_auth_failure_total\n", ""),
       "2: rule pamFailure: a family is wanted (family:)"},
      {Replace(kGood, "name: pamFailure", "name: [a]"), "2: name: a text is wanted, not a list"},
      {Replace(kGood, "name: pamFailure", "name: PamFailure"),
       "2: rule name \"PamFailure\" is not lower camel case (a-z, then letters and digits)"},
      {Replace(kGood, "[^:]+)", "[^:]+"),
       "3: rule pamFailure: pattern: missing ): pam_unix\\((?P<service>[^:]+:auth\\): "
       "authentication failure;.* rhost=(?P<address>\\S*)"},
      {Replace(kGood, "ip_address: address", "ip_address: addr"),
       "8: rule pamFailure: label ip_address: the pattern has no group named addr"},
      {Replace(kGood, "ip_address: address", "IP: address"),
       "8: rule pamFailure: label name \"IP\" is not lower snake case (a-z, then a-z, 0-9 and _)"},
      {Replace(kGood, "ip_address: address", "ip_address:"),
       "8: labels: label ip_address needs a group name"},
      {Replace(kGood, "      ip_address: address\n", "    fixed_labels:\n      service: sshd\n"),
       "9: rule pamFailure: label service is given twice"},
      {Replace(kGood, "family: vigilon_pam_auth_failure_total", "family: pam_failures"),
       "4: rule pamFailure: family \"pam_failures\": not a family name (lower snake case, "
       "ending in _total)"},
      {Replace(kGood, "family: vigilon_pam_auth_failure_total",
               "family: vigilon_exporter_pam_total"),
       "4: rule pamFailure: family \"vigilon_exporter_pam_total\": names beginning with "
       "vigilon_exporter_ are the exporter's own"},
      {Replace(kGood, "    help: Total number of PAM authentication failures\n", ""),
       "4: rule pamFailure: family vigilon_pam_auth_failure_total needs a help text (help:)"},
      // A built-in family, with a label set of its own.
      {Replace(kGood, "family: vigilon_pam_auth_failure_total",
               "family: vigilon_ssh_login_fail_total"),
       "4: rule pamFailure: family vigilon_ssh_login_fail_total has the labels username, "
       "ip_address (built-in rules); this rule gives it service, ip_address"},
      {Replace(kGood, "name: pamFailure", "name: authFailed"),
       "2: rule authFailed: a rule of this name is defined already (built-in rules)"},
      {kGood + Replace(kGood.substr(7), "help: Total", "help: All"),
       "9: rule pamFailure: a rule of this name is defined already ({file}:2)"},
      {kGood + Replace(Replace(kGood.substr(7), "help: Total", "help: All"), "pamFailure", "pam2"),
       "12: rule pam2: family vigilon_pam_auth_failure_total has the help \"Total number of PAM "
       "authentication failures\" ({file}:2); this rule gives it \"All number of PAM "
       "authentication failures\""},
      {kGood +
           Replace(Replace(kGood.substr(7), "      service: service\n", ""), "pamFailure", "pam2"),
       "11: rule pam2: family vigilon_pam_auth_failure_total has the labels service, ip_address "
       "({file}:2); this rule gives it ip_address"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every case a file name of its own, so the path in a message belongs to one
    // case.
    const std::string path = Write("case" + std::to_string(n++) + ".yml", c.content);
    std::string expected = path + ":" + c.message;
    // Puts the path in for every {file}, 6 being the length of that mark. The search starts from
    // the front each time, so it ends only because the path does not contain the mark itself.
    for (std::size_t at; (at = expected.find("{file}")) != std::string::npos;) {
      expected.replace(at, 6, path);
    }
    EXPECT_EQ(Problem({path}), expected) << c.content;
  }
}

TEST_F(LoadRulesTest, FilesThatCannotBeReadOrFoundAreRefused) {
  // A plain path that does not exist is an error of opening, with the path as it was given.
  EXPECT_EQ(Problem({dir_ + "/missing.yml"}),
            "open " + dir_ + "/missing.yml: no such file or directory");
  // A glob without a match is an error and not an empty list. This check has to run before the
  // first .yml file is written into the directory below.
  EXPECT_EQ(Problem({dir_ + "/*.yml"}), dir_ + "/*.yml: no file matches");
  EXPECT_EQ(Problem({dir_}), "read " + dir_ + ": is a directory");
  // The first file's rules are good; the problem is in the second one.
  const std::string broken = Write("b.yml", "rules:\n  - name: x\n");
  // One bad file makes the whole load fail, even behind a good one, and the message names the bad
  // file.
  EXPECT_EQ(Problem({Write("a.yml", kGood), broken}),
            broken + ":2: rule x: a pattern is wanted (pattern:)");
}

// Globs expand in byte order of the names; rules keep the order of their files.
TEST_F(LoadRulesTest, RulesFollowTheOrderOfTheFilesAndOfTheirGlobsExpanded) {
  // The name serves as the pattern too. All these rules share one family with the same help and no
  // labels, so they can stand together without a conflict.
  auto rule = [](const std::string& name) {
    return "  - name: " + name + "\n    pattern: '" + name +
           "'\n    family: vigilon_order_total\n    help: h\n";
  };
  // The files are written in an order other than the expected one, so the order of creation cannot
  // make the test pass. B.yml and b.yml need a file system that tells upper from lower case.
  Write("b.yml", "rules:\n" + rule("fromB"));
  Write("a.yml", "rules:\n" + rule("fromA1") + rule("fromA2"));
  Write("B.yml", "rules:\n" + rule("fromUpperB"));
  // The ending .yaml keeps this file out of the *.yml glob. Otherwise it would be loaded twice and
  // refused for a rule name defined already.
  const std::string first = Write("first.yaml", "rules:\n" + rule("first"));
  Result<std::shared_ptr<const classify::RuleSet>> loaded =
      LoadRules({false, {first, dir_ + "/*.yml"}});
  ASSERT_TRUE(loaded) << loaded.error().message();
  std::vector<std::string> names;
  for (const auto& r : (*loaded)->rules()) names.push_back(r.name);
  // Drops the ten built-in rules, which come before those of the files. In what is left, B.yml
  // leads a.yml because the byte of "B" (0x42) is smaller than that of "a" (0x61).
  names.erase(names.begin(), names.begin() + 10);
  EXPECT_THAT(names, ElementsAre("first", "fromUpperB", "fromA1", "fromA2", "fromB"));
  EXPECT_EQ((*loaded)->rules()[11].origin.Text(), dir_ + "/B.yml:2");
}

TEST_F(LoadRulesTest, AnEmptyFileOrListHoldsNoRules) {
  // An empty document, one with only a comment, a rules key without a value and an empty list all
  // load. A mapping in place of the list is refused, as the cases above show.
  for (const char* content : {"", "# nothing yet\n", "rules:\n", "rules: []\n"}) {
    Result<std::shared_ptr<const classify::RuleSet>> loaded =
        LoadRules({false, {Write("empty.yml", content)}});
    ASSERT_TRUE(loaded) << content;
    EXPECT_EQ((*loaded)->rules().size(), 10u) << content;
  }
}

TEST_F(LoadRulesTest, WithoutExtendedSetOrFilesTheStandardSetIsShared) {
  Result<std::shared_ptr<const classify::RuleSet>> loaded = LoadRules({});
  ASSERT_TRUE(loaded);
  // Compares the pointers, not the contents: the default options must hand out the very object
  // that Standard() holds, not an equal copy.
  EXPECT_EQ(loaded->get(), classify::RuleSet::Standard().get());
}

}  // namespace
}  // namespace vigilon::rules
