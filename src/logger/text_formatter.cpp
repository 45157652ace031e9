/*
 * Formats entries as text in one of two layouts: plain key=value pairs, or a coloured line for
 * terminals. Format picks the layout from the output of the first entry and keeps that choice in
 * the object, which is sound without a lock of its own because the logger calls it under its
 * mutex. Values in both layouts share the same quoting rule.
 */
#include "logger/text_formatter.h"

#include <algorithm>

#include "common/quote.h"
#include "logger/time_text.h"
#include "logger/writer.h"

namespace vigilon::logger {
namespace {

// Taken during static initialisation, before any entry can be logged from main.
[[maybe_unused]] const std::chrono::system_clock::time_point kStartAtLoad = LoggerStartTime();

// ASCII only, whatever the locale says.
bool IsBareCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '@' || c == '^' || c == '_' || c == '+';
}

void AppendValue(std::string& out, const std::string& text) {
  // Empty text passes this test too, so it is written as nothing after the equals sign, without
  // quotes.
  if (std::all_of(text.begin(), text.end(), IsBareCharacter)) {
    out += text;
  } else {
    out += Quote(text);
  }
}

void AppendPair(std::string& out, std::string_view key, const std::string& value) {
  // The separator depends on what is already there, so whichever pair comes first gets no leading
  // space.
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  AppendValue(out, value);
}

int ColourOf(Level level) {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error:
      return 31;
    case Level::Warning:
      return 33;
    case Level::Debug:
    case Level::Trace:
      return 37;
    default:
      // Covers Info and any number outside the known levels.
      return 36;
  }
}

// Counts code points, so that padding lines up on a terminal.
std::size_t TextWidth(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out: a two-byte letter counts
  // once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::chrono::system_clock::time_point LoggerStartTime() {
  // Fixed by the first call; later calls return the same moment.
  static const auto start = std::chrono::system_clock::now();
  return start;
}

TextFormatter::TextFormatter(bool timestamps, std::chrono::system_clock::time_point start)
    : timestamps_(timestamps), start_(start) {}

std::string TextFormatter::Format(const Entry& entry) {
  if (!coloured_) coloured_ = entry.output != nullptr && entry.output->IsTerminal();
  return *coloured_ ? FormatColoured(entry) : FormatPlain(entry);
}

std::string TextFormatter::FormatPlain(const Entry& entry) const {
  std::string out;
  if (timestamps_) AppendPair(out, "time", Rfc3339(entry.time));
  AppendPair(out, "level", std::string(LevelName(entry.level)));
  // An empty message leaves out the msg key altogether.
  if (!entry.message.empty()) AppendPair(out, "msg", entry.message);
  for (const auto& [key, value] : entry.fields) AppendPair(out, key, FieldText(value));
  out += '\n';
  return out;
}

std::string TextFormatter::FormatColoured(const Entry& entry) const {
  const int colour = ColourOf(entry.level);
  // Four letters keep the column even: "warning" becomes WARN and "debug" DEBU.
  std::string level(LevelName(entry.level).substr(0, 4));
  for (char& c : level) c = static_cast<char>(c - 'a' + 'A');  // level names are lower-case ASCII
  std::string_view message = entry.message;
  if (message.ends_with('\n')) message.remove_suffix(1);

  std::string out = fmt::format("\x1b[{}m{}\x1b[0m", colour, level);
  if (timestamps_) {
    // Whole seconds, fraction dropped: 7.9 seconds after the start prints [0007].
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(entry.time - start_);
    fmt::format_to(std::back_inserter(out), "[{:04d}]", elapsed.count());
  }
  out += ' ';
  out += message;
  // Capping the width at 44 keeps the unsigned subtraction from wrapping: width 10 adds 34 spaces,
  // width 50 adds none.
  out.append(44 - std::min<std::size_t>(44, TextWidth(message)), ' ');
  out += ' ';
  for (const auto& [key, value] : entry.fields) {
    fmt::format_to(std::back_inserter(out), " \x1b[{}m{}\x1b[0m=", colour, key);
    AppendValue(out, FieldText(value));
  }
  out += '\n';
  return out;
}

}  // namespace vigilon::logger
