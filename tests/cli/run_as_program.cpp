// The completion tests need a program that answers --completion-bash with the
// exporter's options. The test binary is that program when started with
// VIGILON_CLI_TEST_AS_PROGRAM set: it then parses its own command line and exits before
// any test runs.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/exporter_options.h"
#include "cli/parser.h"
#include "common/process.h"

namespace vigilon::cli::testing {
namespace {

std::vector<std::string> OwnCommandLine() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string::size_type start = 0;
  while (start < all.size()) {
    const std::string::size_type end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return args;
}

const bool kRunAsProgram = [] {
  if (std::getenv("VIGILON_CLI_TEST_AS_PROGRAM") == nullptr) return false;
  std::vector<std::string> args = OwnCommandLine();
  if (args.empty()) ExitProcess(2);
  Parser parser;
  RegisterExporterOptions(parser);
  parser.ParseOrExit(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  ExitProcess(0);
}();

}  // namespace
}  // namespace vigilon::cli::testing
