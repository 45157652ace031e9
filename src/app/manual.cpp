/*
 * Builds the roff text of the manual page's prose sections and returns them as titled parts. Each
 * helper makes one section body by joining paragraphs, tagged entries and examples, and
 * ExporterManual pairs the bodies with their headings. The helpers share no state and need no
 * order of calls. Key lists, the fixed path and the default log path come from the configuration
 * code and follow it; the remaining prose is literal and has to change with the behaviour it
 * describes.
 */
#include "app/manual.h"

#include <string>
#include <vector>

#include "config/collector_config.h"
#include "config/fixed_path.h"
#include "config/server_config.h"
#include "yaml/binding.h"

namespace vigilon::app {

namespace {

using cli::RoffExample;
using cli::RoffParagraph;
using cli::RoffTagged;

// One ".TP" paragraph per key: its name and default, then what it means.
std::string KeyList(const std::vector<yaml::KeyDescription>& keys) {
  std::string roff;
  for (const yaml::KeyDescription& key : keys) {
    // An empty default is spelled out, since the tag would otherwise read "(default: )": a value
    // of 15 gives "(default: 15)", an empty one "(default: empty)".
    const std::string default_text = key.value.empty() ? "empty" : key.value;
    roff += RoffTagged(key.key + " (default: " + default_text + ")", key.meaning);
  }
  return roff;
}

// The metric names and web paths in this prose are literals, so renaming one in the program does
// not change the page.
std::string Description() {
  return RoffParagraph(
             "vigilon_exporter follows the authentication log of a Linux host (what sshd, sudo "
             "and su write, such as /var/log/auth.log), or the auth and authpriv entries of the "
             "systemd journal; it recognises kinds of authentication event by rules, counts "
             "them per user name (and, for SSH, per client address) in counter families such as "
             "vigilon_ssh_login_fail_total, and serves the counts over HTTP in the Prometheus "
             "exposition format.") +
         RoffParagraph(
             "Every line already in the log is counted at start, then every line appended; the "
             "log is followed by name through rotation, truncation and removal. Counts live in "
             "memory unless state_path is set. Beside the metrics path it serves a landing page "
             "at /, a health check at /healthz and /favicon.ico.") +
         RoffParagraph(
             "Its own diagnostics go to standard error until the configuration is read, then to "
             "the diagnostic log (log.log_path), which it rotates by size and age.");
}

// Says which file each key is read from, then lists the keys of each reader under its own
// subheading. Both lists come from the DescribeKeys functions, so a key those return appears here
// without an edit.
std::string Configuration() {
  const std::string fixed(config::kFixedConfigPath);
  // The pieces are joined without a separator, so each has to end its own line: roff recognises a
  // request such as .SS only at the start of a line, and the newline after a heading ends its
  // argument. The second heading is written directly as roff, which is why its dashes are already
  // escaped.
  return RoffParagraph(
             "Two sets of keys, in YAML. The keys of where the lines come from are "
             "always read from " +
             fixed +
             ", before the command line is looked at, whatever --config says. The "
             "others are read from the file that --config names, which is the same "
             "file by default; the packaged systemd unit names "
             "/etc/kyt-exporter/server.yaml. Where --config names another file, each "
             "key found in the file whose reader does not use it is ignored with a "
             "warning that names it and the file where it belongs. Keys that no "
             "reader knows are ignored without a message. Keys inside log are written "
             "under it, as log: then level: indented.") +
         RoffParagraph(
             "Durations are written as 90s, 1h30m or 168h (a plain number is "
             "nanoseconds); sizes as 1024, 10MB or 10MiB.") +
         ".SS " + cli::RoffText(fixed) + "\n" + KeyList(config::collector::DescribeKeys()) +
         ".SS The file that \\-\\-config names\n" + KeyList(config::server::DescribeKeys());
}

// Two tags come from the configuration code, the fixed path and the default log path; the other
// paths are literals to keep in step with the package.
std::string Files() {
  const std::string fixed(config::kFixedConfigPath);
  // The log path is taken from DefaultConfig, not from the running configuration, so the page
  // shows the built-in default even where server.yaml names another file.
  return RoffTagged(fixed,
                    "Where the lines come from (vigilon_ keys); with no --config, the "
                    "server settings too. Written at installation (and by scripts/run.sh) "
                    "from what the host has when it does not exist.") +
         RoffTagged("/etc/kyt-exporter/server.yaml",
                    "The server settings of the packaged unit, which starts the exporter with "
                    "--config /etc/kyt-exporter/server.yaml.") +
         RoffTagged("/etc/kyt-exporter/",
                    "The configuration directory, fixed whatever the command line says; "
                    "relative names of vigilon_rule_files are taken from it.") +
         RoffTagged(config::server::DefaultConfig().Logging.LogPath,
                    "The diagnostic log by default, with its predecessors .1 to .4; the "
                    "packaged unit's server.yaml names /var/log/vigilon-exporter/exporter.log.") +
         RoffTagged("/var/lib/vigilon-exporter/state",
                    "The counts and read position, with state_path set as the packaged "
                    "server.yaml sets it; written through a temporary file beside it, ending in "
                    ".tmp.") +
         RoffTagged("/usr/share/vigilon-exporter/rules/extended.yml",
                    "The extended rule set, built into the program: for reading, and for copying "
                    "rules from.") +
         RoffTagged("/usr/share/doc/vigilon-exporter/",
                    "README.md, the changelog, and examples: both configuration files, "
                    "Prometheus alert rules, a Grafana dashboard, a Prometheus scrape "
                    "configuration.");
}

// The SIGHUP entry mirrors App::Reload: the two rule keys and the files they name are read again,
// the other keys at start only. Making another key reloadable means changing this text too.
std::string Signals() {
  return RoffTagged("SIGINT, SIGTERM",
                    "Stop: the HTTP server is shut down gracefully within 1 second, the state is "
                    "saved when state_path is set, and the exit status is 0.") +
         RoffTagged("SIGHUP",
                    "Reload (systemctl reload sends it): vigilon_rule_set and "
                    "vigilon_rule_files are read again from the file at the fixed path, and the "
                    "rule files they name; families whose name and label names stay keep their "
                    "counts, and a problem leaves the rules in use as they are. Where only the "
                    "ten built-in rules count, there is nothing to reload, and the exporter "
                    "says so and goes on. Each outcome goes to standard error and to the "
                    "diagnostic log. Other settings are read at start only.") +
         RoffTagged("SIGPIPE",
                    "Ignored: a closed standard output or error is an error of the "
                    "write, not the end of the process.");
}

// One route to status 1 is OpenOrExit in source_runner.cpp, which logs why the log or journal
// could not be opened and ends the process. A new fatal start-up error belongs in this list.
std::string ExitStatus() {
  return RoffTagged("0",
                    "Stopped by SIGINT or SIGTERM while serving without error; or help, "
                    "the manual page or a completion was printed.") +
         RoffTagged("1",
                    "Start-up or serving failed: the file at the fixed path is missing or "
                    "broken, or one of its keys holds a value outside its set; the log or the "
                    "journal cannot be read; a rule file has a problem; the command line is "
                    "wrong; log.max_size cannot be parsed; the HTTP set-up failed (such as a web "
                    "configuration file with a problem); or listening or serving failed (an "
                    "address in use). The reason is the last line on standard error.");
}

// The help width is described as a chain: COLUMNS first, then the terminal's width, then 80 when
// standard error is not a terminal.
std::string Environment() {
  return RoffTagged("COLUMNS",
                    "The width to which --help fills its lines; otherwise the terminal's width "
                    "when standard error is one, else 80.") +
         RoffTagged("TZ", "The time zone of the time stamps of the diagnostic log.") +
         RoffParagraph("Options are not read from the environment.");
}

// The last example names the fixed path because both rule keys are read from there whatever
// --config says.
std::string Examples() {
  return RoffParagraph("Run with the server settings of the package, and look at the counts:") +
         RoffExample(
             "vigilon_exporter --config /etc/kyt-exporter/server.yaml\n"
             "curl -s http://127.0.0.1:8080/metrics | grep '^vigilon_'") +
         RoffParagraph(
             "Start the packaged service, and read the rule files again after a "
             "change:") +
         RoffExample(
             "systemctl enable --now vigilon-exporter\n"
             "systemctl reload vigilon-exporter\n"
             "journalctl -u vigilon-exporter") +
         RoffParagraph("Count the extended rule set and rule files of your own, in " +
                       std::string(config::kFixedConfigPath) + ":") +
         RoffExample("vigilon_rule_set: extended\nvigilon_rule_files: [rules.d/*.yml]");
}

}  // namespace

cli::Manual ExporterManual() {
  // Designated initialisers have to keep the order in which cli::Manual declares its members. The
  // bodies are built anew on each call. SEE ALSO is finished roff that passes through no helper
  // here, so it carries its own font changes, escaped dashes and closing newline.
  return {
      .summary = "Prometheus exporter of the authentication events of a Linux host",
      .before_options = {{"DESCRIPTION", Description()}},
      .after_options =
          {
              {"CONFIGURATION", Configuration()},
              {"FILES", Files()},
              {"SIGNALS", Signals()},
              {"EXIT STATUS", ExitStatus()},
              {"ENVIRONMENT", Environment()},
              {"EXAMPLES", Examples()},
              {"SEE ALSO",
               "\\fBvigilon_ruletool\\fR(1), \\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1), "
               "/usr/share/doc/vigilon\\-exporter/README.md\n"},
          },
  };
}

}  // namespace vigilon::app
