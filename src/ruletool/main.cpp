// vigilon_ruletool: checks rule files and shows which rule counts each line of a log, as
// vigilon_exporter would (see man_page.cpp).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/output_width.h"
#include "ruletool/check_command.h"
#include "ruletool/command_line.h"
#include "ruletool/test_command.h"

int main(int argc, char** argv) {
  using namespace vigilon::ruletool;
  const Parsed parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                         vigilon::cli::OutputWidth());
  if (!parsed.run) {
    std::fwrite(parsed.out.data(), 1, parsed.out.size(), stdout);
    std::fwrite(parsed.err.data(), 1, parsed.err.size(), stderr);
    return std::fflush(stdout) == 0 ? parsed.status : 1;
  }
  const int status = parsed.run->command == CommandKind::kCheck
                         ? RunCheck(*parsed.run, stdout, stderr)
                         : RunTest(*parsed.run, stdin, stdout, stderr);
  // Output that could not be written all (a full disk) is a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::perror("vigilon_ruletool: standard output");
    return 1;
  }
  return status;
}
