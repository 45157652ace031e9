#include "ruletool/test_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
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
#include "source/file/line_reader.h"

namespace vigilon::ruletool {
namespace {

// Classifies lines and keeps the counts of the summary.
class LineTester {
 public:
  LineTester(const Invocation& run, std::shared_ptr<const classify::RuleSet> rules, std::FILE* out,
             std::FILE* err)
      : run_(run),
        rules_(std::move(rules)),
        out_(out),
        err_(err),
        matched_(rules_->rules().size(), 0) {}

  void Line(std::string_view source, std::uint64_t number, std::string_view line) {
    ++lines_;
    // journalctl prints a process name such as "(systemd)" where an entry has no syslog
    // identifier; the exporter counts an entry's message whatever its program.
    std::size_t message = classify::MessageOffset(line, run_.timestamps);
    if (message == classify::kNoHeader) {
      message = classify::MessageOffset(line, run_.timestamps, classify::ProgramNames::kAny);
    }
    const bool header = message != classify::kNoHeader;
    if (const std::optional<classify::RuleMatch> match =
            header ? rules_->ClassifyMessage(line.substr(message)) : std::nullopt) {
      ++matched_[match->rule];
      if (run_.unmatched_only) return;
      const classify::RuleSet::Rule& rule = rules_->rules()[match->rule];
      fmt::print(out_, "{}:{}: {} ({}) {}{}\n", source, number, rule.name, rule.origin.Text(),
                 SeriesText(*rules_, *match),
                 match->repeats == 1 ? "" : fmt::format(" ({} times)", match->repeats));
      return;
    }
    ++unmatched_;
    if (!header) {
      ++without_header_;
    } else if (const std::optional<std::size_t> program =
                   classify::AuthProgramOfLine(line, message)) {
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

  // A line longer than the exporter reads, which it skips: said on `err` with
  // --unmatched, where the output holds only whole lines.
  void TooLong(std::string_view log, std::uint64_t number) {
    ++lines_;
    ++too_long_;
    fmt::print(run_.unmatched_only ? err_ : out_,
               "{}:{}: skipped: longer than {} MiB (the exporter skips it too)\n", log, number,
               source::kMaxLineLength >> 20);
  }

  // The totals, then one line per authentication program with unmatched lines, then
  // one line per rule that matched and per rule of the rule files, in rule order.
  void Summary(std::FILE* to, std::size_t first_file_rule) const {
    fmt::print(to, "summary: {} {}, {} matched, {} unmatched ({} without a syslog header)", lines_,
               lines_ == 1 ? "line" : "lines", lines_ - unmatched_ - too_long_, unmatched_,
               without_header_);
    if (too_long_ > 0) {
      fmt::print(to, ", {} skipped as longer than {} MiB", too_long_, source::kMaxLineLength >> 20);
    }
    fmt::print(to, "\n");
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
  std::FILE* err_;
  std::vector<std::uint64_t> matched_;  // by rule
  std::uint64_t lines_ = 0;
  std::uint64_t unmatched_ = 0;
  std::uint64_t without_header_ = 0;
  std::uint64_t too_long_ = 0;
  std::array<std::uint64_t, classify::kAuthPrograms.size()> unmatched_by_program_{};
};

// Hands each line of the log to the tester as the exporter's file source cuts them: without
// its line feed, a last line without one too, one longer than the exporter reads skipped.
// The error number when reading fails (memory too), 0 otherwise.
int ReadLines(int fd, std::string_view log, LineTester& tester) {
  std::uint64_t number = 0;
  const source::LineSink line = [&](std::string_view text) { tester.Line(log, ++number, text); };
  const std::atomic<bool> never_stopped{false};
  try {
    source::file::LineReader reader([&] { tester.TooLong(log, ++number); });
    if (reader.ReadToEnd(fd, line, never_stopped) == source::file::LineReader::Outcome::kFailed)
      return errno;
    reader.FinishFile(line);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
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

  LineTester tester(run, rules->rules, out, err);
  int status = 0;
  const std::vector<std::string> logs =
      run.files.empty() ? std::vector<std::string>{"-"} : run.files;
  for (const std::string& log : logs) {
    const bool standard_input = log == "-";
    const int fd = standard_input ? ::fileno(in) : ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      fmt::print(err, "{}\n", PathErrorText("open", log, errno));
      status = 1;
      continue;
    }
    const std::string_view name = standard_input ? std::string_view("stdin") : log;
    if (const int error = ReadLines(fd, name, tester); error != 0) {
      fmt::print(err, "{}\n", PathErrorText("read", name, error));
      status = 1;
    }
    if (!standard_input) ::close(fd);
  }
  if (!run.unmatched_only) fmt::print(out, "\n");
  tester.Summary(run.unmatched_only ? err : out, rules->first_file_rule);
  return status;
}

}  // namespace vigilon::ruletool
