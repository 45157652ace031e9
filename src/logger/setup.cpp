/*
 * Configures the process-wide logger and writes some texts both to a standard stream and to the
 * log. Init installs a given rotator before it sets the threshold, so its own warnings about the
 * level word already use the new output. LogOutput and LogAlsoToStderr write their stream first,
 * whatever the threshold, and only then test it for the log.
 */
#include "logger/setup.h"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <chrono>
#include <cstdio>

#include "common/utf8.h"
#include "logger/configure.h"
#include "logger/entry.h"
#include "logger/line_formatter.h"
#include "logger/log.h"
#include "logger/text_formatter.h"
#include "logger/writer.h"

namespace vigilon::logger {
namespace {

char32_t LowerRune(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune - 'A' + 'a' : rune;
  // C.UTF-8 carries the Unicode case tables, whatever locale the process has selected.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // Without that locale, characters beyond ASCII keep their case.
  if (utf8 == static_cast<locale_t>(nullptr)) return rune;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(rune), utf8));
}

// Lower-cases every code point; a byte that is not valid UTF-8 becomes U+FFFD.
std::string ToLower(std::string_view text) {
  std::string out;
  // An estimate, not a bound: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    AppendRune(out, decoded.valid ? LowerRune(decoded.rune) : U'\uFFFD');
    text.remove_prefix(decoded.width);
  }
  return out;
}

}  // namespace

void InitDefaultLog() {
  // A null rotator makes Init set the threshold alone, so the formatter is set here.
  Init(nullptr, "info");
  SetFormatter(std::make_shared<TextFormatter>(/*timestamps=*/false));
}

void Init(std::shared_ptr<FileRotator> rotator, std::string_view level_text) {
  if (rotator) {
    SetReportCaller(true);
    SetFormatter(std::make_shared<Formatter>());
    SetOutput(std::move(rotator));
  }
  const std::string level = ToLower(level_text);
  if (level == "info") {
    SetLevel(Level::Info);
  } else if (level == "warn") {
    SetLevel(Level::Warning);
  } else if (level == "debug") {
    SetLevel(Level::Debug);
  } else {
    // Set before the warnings, so that an earlier, stricter threshold cannot suppress them;
    // "Verbose" is reported in lower case, as "verbose".
    SetLevel(Level::Warning);
    LOG_WARNF("unknown log level: {}, use default level: warn", level);
    LOG_WARN("support level is [debug,info,warn]");
  }
}

void LogOutput(std::string_view text, std::source_location where) {
  // Through stdio, so that it stays in order with other output on stdout; failures ignored.
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without the flush, buffered text could appear after the log entry.
  std::fflush(stdout);
  if (Enabled(Level::Info)) {
    // Calls Log directly because the macros would record this line as the caller.
    Log(Level::Info, Caller{where.file_name(), static_cast<int>(where.line())}, std::string(text));
  }
}

void LogAlsoToStderr(Level level, std::string message, std::source_location where) {
  DescriptorWriter stderr_writer(STDERR_FILENO, "/dev/stderr");
  Entry entry;
  entry.time = std::chrono::system_clock::now();
  entry.level = level;
  entry.message = message;
  // The formatter asks this writer whether it is a terminal to choose between coloured and plain
  // text.
  entry.output = &stderr_writer;
  TextFormatter formatter(/*timestamps=*/false);
  stderr_writer.Write(formatter.Format(entry));
  if (Enabled(level)) {
    Log(level, Caller{where.file_name(), static_cast<int>(where.line())}, std::move(message));
  }
}

}  // namespace vigilon::logger
