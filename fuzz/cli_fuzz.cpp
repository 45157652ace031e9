// libFuzzer target: the input, split at NUL bytes, is the argument list of one parse
// with the exporter's options. "@file" arguments may only name the plain files that the
// target prepares in a private directory, so that no run reads the host's files.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "config/options.h"
#include "server/ratelimit_middleware.h"

namespace {

// The exporter's options, registered as start-up registers them.
void RegisterOptions(vigilon::cli::Parser& parser) {
  vigilon::config::RegisterScrapeOptions(parser);
  vigilon::config::RegisterConfigOption(parser);
  vigilon::server::RegisterRateLimitOptions(parser);
}

bool IsPreparedFileName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char directory[] = "/tmp/cli_fuzz.XXXXXX";
  if (mkdtemp(directory) == nullptr || chdir(directory) != 0) abort();
  std::ofstream("args") << "--config\n/srv/a.yaml\n# comment\n--insecure\r\n@nested\n";
  std::ofstream("nested") << "--use_ratelimit\n--rate_limit_size=2.9\n";
  std::ofstream("self") << "--insecure\n@self\n";
  std::ofstream("long") << "--config\n" << std::string(70000, 'x') << "\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static vigilon::cli::Parser* parser = [] {
    auto* p = new vigilon::cli::Parser();
    RegisterOptions(*p);
    return p;
  }();

  std::vector<std::string> args;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::string arg = input.substr(start, end - start);
    if (!arg.starts_with("@") || IsPreparedFileName(arg.substr(1))) args.push_back(std::move(arg));
    start = end + 1;
  }

  const vigilon::cli::Parser::Outcome outcome = parser->Parse("vigilon_exporter", args, 80);
  if (!outcome.exit) {
    parser->Text("config");
    parser->Integer("rate_limit_size");
    parser->Duration("rate_limit_interval");
  } else if (outcome.status == 1 && !outcome.err.ends_with(", try --help\n")) {
    abort();
  }
  return 0;
}
