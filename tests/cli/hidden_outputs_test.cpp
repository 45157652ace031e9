/*
 * Checks what the exporter's command line prints for its man page, its shell completion scripts
 * and its completion candidates. The texts come from a Parser in this process; where man, bash or
 * zsh is installed, the page or script is also written to a temporary directory and run through
 * that tool. The scripts then call this same test binary, which answers in place of the exporter
 * because VIGILON_CLI_TEST_AS_PROGRAM is set. If a tool is not installed, the test that needs it
 * is skipped, not failed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "cli/completion.h"
#include "cli/exporter_options.h"
#include "cli/parser.h"
#include "support/temp_dir.h"

namespace vigilon::cli {
namespace {

// Uses a fresh parser for each call. The checks are EXPECT and not ASSERT because ASSERT macros
// return without a value and so need a void function; after a failure the caller still gets the
// text.
std::string HiddenOutput(const std::string& option) {
  Parser parser;
  testing::RegisterExporterOptions(parser);
  const Parser::Outcome outcome = parser.Parse("/usr/bin/vigilon_exporter", {option}, 80);
  EXPECT_TRUE(outcome.exit);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  return outcome.out;
}

struct CommandRun {
  // The wait status as pclose gives it, not an exit code: on Linux an exit with 1 shows up as 256.
  // Compare it with 0 only; -1 also stands for a pipe that could not be opened.
  int status;
  std::string output;  // standard output and standard error together
};

// Runs a shell command, bounded in time, and collects what it prints.
CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, ""};
  // The command follows "timeout 30" directly, so it must begin with a program. That is why
  // callers write "env NAME=value ..." and not a bare assignment.
  FILE* pipe = popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  // Reads until fread returns 0, at the end or on an error, and only then calls pclose, which
  // waits for the child.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    run.output.append(buffer.data(), n);
  }
  run.status = pclose(pipe);
  return run;
}

// "command" is built into the shell, so timeout cannot start it without "sh -c". The name is
// pasted in unquoted and must be a plain word.
bool CommandExists(const std::string& name) {
  return RunCommand("sh -c 'command -v " + name + "'").status == 0;
}

std::string TestBinary() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(ManPage, IsRoffThatManRendersWithoutWarnings) {
  const std::string page = HiddenOutput("--help-man");
  EXPECT_TRUE(page.starts_with(".TH \"VIGILON_EXPORTER\" 1\n")) << page;
  EXPECT_NE(page.find(".SH OPTIONS\n"), std::string::npos);
  EXPECT_NE(page.find("\\fB\\-c,\\ \\-\\-config\\fR=\\fI\"/etc/kyt\\-exporter/"
                      "vigilon\\-exporter.yaml\"\\fR\nConfiguration file\n"),
            std::string::npos)
      << page;
  // The search text has the escaped hyphen too; a plain "help-long" would not match the page even
  // if the option were there.
  EXPECT_EQ(page.find("help\\-long\\fR"), std::string::npos) << "hidden options are left out";

  if (!CommandExists("man")) GTEST_SKIP() << "man is not installed";
  test_support::TempDir dir;
  const std::string file = dir.Write("vigilon_exporter.1", page);
  const CommandRun warnings =
      RunCommand("env MANWIDTH=80 man --warnings=all -l " + file + " >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.output, "");
  // groff 1.23 (Debian 13) justifies lines, so words are compared with single spaces.
  std::string rendered = RunCommand("env MANWIDTH=80 man -l " + file).output;
  // The predicate holds only for two spaces, so "a   b" becomes "a b" while other doubled
  // characters, such as the "--" of an option, stay.
  rendered.erase(std::unique(rendered.begin(), rendered.end(),
                             [](char a, char b) { return a == ' ' && b == ' '; }),
                 rendered.end());
  EXPECT_NE(rendered.find("-c, --config=\"/etc/kyt-exporter/vigilon-exporter.yaml\""),
            std::string::npos)
      << rendered;
  EXPECT_NE(rendered.find("Show context-sensitive help"), std::string::npos) << rendered;
}

TEST(Completion, OffersMatchingLongOptionsWhereAnOptionBelongs) {
  Parser parser;
  testing::RegisterExporterOptions(parser);
  const std::vector<std::string> all = {
      "--help",         "--scrape_uri",          "--insecure",
      "--config",       "--rate_limit_interval", "--rate_limit_size",
      "--use_ratelimit"};
  // Each row holds the words after the program name, the last one being completed. The "--no-"
  // forms appear only once that prefix is typed, and only for booleans. In "-hc" the h takes no
  // value and c does, so the next word is a file name and nothing is offered.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> candidates;
  } cases[] = {
      {{}, all},
      {{""}, all},
      {{"-"}, all},
      {{"--"}, all},
      {{"--ra"}, {"--rate_limit_interval", "--rate_limit_size"}},
      {{"--insecure", "--sc"}, {"--scrape_uri"}},
      {{"--no-"}, {"--no-help", "--no-insecure", "--no-use_ratelimit"}},
      {{"--x"}, {}},
      {{"--config", ""}, {}},  // a value belongs here: file names
      {{"-c", "/et"}, {}},
      {{"-hc", ""}, {}},
      {{"--config", "=", ""}, {}},  // bash splits --config=... at "="
      {{"--config="}, {}},
      {{"--insecure", ""}, all},  // a boolean takes no value
      {{"--", "--"}, {}},         // options have ended
      {{"stray"}, {}},
      {{"--help-l"}, {}},  // hidden options are not offered
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--completion-bash"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const Parser::Outcome outcome = parser.Parse("vigilon_exporter", args, 80);
    std::string expected;
    // Candidates are compared as one text with a newline after each, so their order counts too,
    // and no candidates means empty output.
    for (const std::string& candidate : c.candidates) expected += candidate + "\n";
    EXPECT_TRUE(outcome.exit);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, expected) << (c.words.empty() ? "" : c.words.back());
  }
}

// Skipping in SetUp also keeps the test body from running, so script_ is set whenever Complete is
// called.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CommandExists("bash")) GTEST_SKIP() << "bash is not installed";
    script_ = dir_.Write("completion.bash", HiddenOutput("--completion-script-bash"));
  }

  // What the completion function offers for the words, the last one being completed.
  CommandRun Complete(const std::string& words) {
    // After "bash -c" the arguments count from $0, so "_" fills $0, $1 is the script and $2 the
    // test binary, which becomes COMP_WORDS[0]. "complete -p" fails if the script registered
    // nothing, and the && chain then stops with a non-zero status. The body is put in single
    // quotes, so the words must not contain any.
    const std::string body =
        "source \"$1\" && complete -p vigilon_exporter >/dev/null && COMP_WORDS=(\"$2\" " + words +
        ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " +
        "_vigilon_exporter_bash_autocomplete && printf \"%s\\n\" \"${COMPREPLY[@]}\"";
    return RunCommand("env VIGILON_CLI_TEST_AS_PROGRAM=1 bash -c '" + body + "' _ " + script_ +
                      " " + TestBinary());
  }

  test_support::TempDir dir_;
  std::string script_;
};

TEST_F(BashCompletion, CompletesOptionNamesByCallingTheProgram) {
  CommandRun run = Complete("--sc");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "--scrape_uri\n");

  run = Complete("--insecure --rate_limit_");
  EXPECT_EQ(run.output, "--rate_limit_interval\n--rate_limit_size\n");

  run = Complete("--config \"\"");  // a value: nothing offered, the shell lists files
  EXPECT_EQ(run.status, 0) << run.output;
  // printf applies its format once even without arguments, so an empty COMPREPLY still prints one
  // newline.
  EXPECT_EQ(run.output, "\n");
}

// zsh completes only inside its line editor, so the completion builtins are replaced by
// functions that print what they are given.
TEST(ZshCompletion, PassesTheProgramsCandidatesToTheShell) {
  const std::string script = HiddenOutput("--completion-script-zsh");
  EXPECT_TRUE(script.starts_with("#compdef vigilon_exporter\n")) << script;
  if (!CommandExists("zsh")) GTEST_SKIP() << "zsh is not installed";
  test_support::TempDir dir;
  const std::string file = dir.Write("_vigilon_exporter", script);
  const std::string body =
      "compdef() { print -r -- \"compdef $*\" }; "
      "compadd() { shift; print -rl -- \"$@\" }; "
      "_files() { print -r -- FILES }; "
      "source \"$1\"; "
      "words=(\"$2\" --insecure --rate); CURRENT=3; _vigilon_exporter; "
      "words=(\"$2\" --config \"\"); CURRENT=3; _vigilon_exporter";
  const CommandRun run = RunCommand("env VIGILON_CLI_TEST_AS_PROGRAM=1 zsh -f -c '" + body +
                                    "' _ " + file + " " + TestBinary());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output,
            "compdef _vigilon_exporter vigilon_exporter\n"
            "--rate_limit_interval\n--rate_limit_size\n"
            "FILES\n");
}

TEST(CompletionScripts, NeverCarryShellSyntaxFromTheProgramPath) {
  Parser parser;
  // The quote, the newline and $(id) would end a string or start a command if the path were copied
  // into a script. The scripts are only searched here, not run.
  const std::string path = "/tmp/x';touch /tmp/owned;'\n$(id)";
  for (const char* option : {"--completion-script-bash", "--completion-script-zsh"}) {
    const std::string script = parser.Parse(path, {option}, 80).out;
    EXPECT_EQ(script.find("touch"), std::string::npos) << script;
    EXPECT_EQ(script.find("$(id)"), std::string::npos) << script;
  }
}

}  // namespace
}  // namespace vigilon::cli
