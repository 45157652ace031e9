#include "ruletool/test_command.h"

#include <fmt/format.h>
#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "classify/auth_programs.h"
#include "classify/syslog_header.h"
#include "classify/timestamps.h"
#include "common/choice.h"
#include "common/system_call.h"
#include "rules/rule_files.h"
#include "ruletool/loaded_rules.h"
#include "ruletool/series_text.h"

namespace vigilon::ruletool {
namespace {

// Classifies lines and keeps the counts of the summary.
class LineTester {
 public:
  LineTester(const Invocation& run, std::shared_ptr<const classify::RuleSet> rules, std::FILE* out)
      : run_(run), rules_(std::move(rules)), out_(out), matched_(rules_->rules().size(), 0) {}

  void Line(std::string_view source, std::uint64_t number, std::string_view line) {
    ++lines_;
    if (const std::optional<classify::RuleMatch> match = rules_->Classify(line, run_.timestamps)) {
      ++matched_[match->rule];
      if (run_.unmatched_only) return;
      const classify::RuleSet::Rule& rule = rules_->rules()[match->rule];
      fmt::print(out_, "{}:{}: {} ({}) {}{}\n", source, number, rule.name, rule.origin.Text(),
                 SeriesText(*rules_, *match),
                 match->repeats == 1 ? "" : fmt::format(" ({} times)", match->repeats));
      return;
    }
    ++unmatched_;
    const std::size_t message = classify::MessageOffset(line, run_.timestamps);
    const bool header = message != classify::kNoHeader;
    if (!header) {
      ++without_header_;
    } else if (const std::optional<std::size_t> program = classify::AuthProgramOf(
                   classify::ProgramName(line, message), line.substr(message))) {
      ++unmatched_by_program_[*program];
    }
    if (run_.unmatched_only) {
      fmt::print(out_, "{}\n", line);
    } else if (header) {
      fmt::print(out_, "{}:{}: no rule matched: {}\n", source, number, line);
    } else {
      fmt::print(out_, "{}:{}: no syslog header (--timestamps {}): {}\n", source, number,
                 NameOf(run_.timestamps, classify::kTimestampsNames), line);
    }
  }

  // The totals, then one line per authentication program with unmatched lines, then
  // one line per rule that matched and per rule of the rule files, in rule order.
  void Summary(std::FILE* to, std::size_t first_file_rule) const {
    fmt::print(to, "summary: {} {}, {} matched, {} unmatched ({} without a syslog header)\n",
               lines_, lines_ == 1 ? "line" : "lines", lines_ - unmatched_, unmatched_,
               without_header_);
    for (std::size_t i = 0; i < unmatched_by_program_.size(); ++i) {
      if (unmatched_by_program_[i] == 0) continue;
      fmt::print(to, "unmatched: {} {}\n", unmatched_by_program_[i], classify::kAuthPrograms[i]);
    }
    for (std::size_t i = 0; i < matched_.size(); ++i) {
      if (matched_[i] == 0 && i < first_file_rule) continue;
      const classify::RuleSet::Rule& rule = rules_->rules()[i];
      fmt::print(to, "matched: {} {} ({}) {}\n", matched_[i], rule.name, rule.origin.Text(),
                 rules_->families()[rule.family].name);
    }
  }

 private:
  const Invocation& run_;
  std::shared_ptr<const classify::RuleSet> rules_;
  std::FILE* out_;
  std::vector<std::uint64_t> matched_;  // by rule
  std::uint64_t lines_ = 0;
  std::uint64_t unmatched_ = 0;
  std::uint64_t without_header_ = 0;
  std::array<std::uint64_t, classify::kAuthPrograms.size()> unmatched_by_program_{};
};

// Hands each line of the stream, without its line feed, to the tester; a last line
// without one too. False, with errno set, when reading fails.
bool ReadLines(std::FILE* stream, std::string_view source, LineTester& tester) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::uint64_t number = 0;
  ssize_t length = 0;
  errno = 0;
  while ((length = ::getline(&buffer, &capacity, stream)) >= 0) {
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    tester.Line(source, ++number, line);
  }
  const int error = std::ferror(stream) ? errno : 0;
  std::free(buffer);
  errno = error;
  return error == 0;
}

}  // namespace

int RunTest(const Invocation& run, std::FILE* in, std::FILE* out, std::FILE* err) {
  Result<std::vector<std::string>> files = rules::ExpandRuleFiles(run.rule_files);
  Result<LoadedRules> rules =
      files ? LoadRulesAndFiles(run.extended, *files) : Result<LoadedRules>(files.error());
  if (!rules) {
    fmt::print(err, "{}\n", rules.error().message());
    return 1;
  }

  LineTester tester(run, rules->rules, out);
  int status = 0;
  const std::vector<std::string> logs =
      run.files.empty() ? std::vector<std::string>{"-"} : run.files;
  for (const std::string& log : logs) {
    const bool standard_input = log == "-";
    std::FILE* stream = standard_input ? in : std::fopen(log.c_str(), "re");
    if (stream == nullptr) {
      fmt::print(err, "{}\n", PathErrorText("open", log, errno));
      status = 1;
      continue;
    }
    if (!ReadLines(stream, standard_input ? "stdin" : log, tester)) {
      fmt::print(err, "{}\n", PathErrorText("read", standard_input ? "stdin" : log, errno));
      status = 1;
    }
    if (!standard_input) std::fclose(stream);
  }
  if (!run.unmatched_only) fmt::print(out, "\n");
  tester.Summary(run.unmatched_only ? err : out, rules->first_file_rule);
  return status;
}

}  // namespace vigilon::ruletool
