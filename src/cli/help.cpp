#include "cli/help.h"

#include "common/ascii.h"
#include "common/quote.h"

namespace vigilon::cli {
namespace {

// A first column this long or longer puts the help text on the next line, and does not
// count for the width of the column.
constexpr std::size_t kLongColumn = 30;
constexpr std::size_t kIndent = 2;
constexpr std::size_t kPadding = 2;

std::string Placeholder(const OptionSpec& option) {
  if (option.default_text) {
    return option.kind == ValueKind::Text ? vigilon::Quote(*option.default_text)
                                          : *option.default_text;
  }
  std::string upper = option.long_name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::string FlagColumn(const OptionSpec& option) {
  std::string column = option.short_letter != 0 ? std::string("-") + option.short_letter + ", --"
                                                : std::string("    --");
  column += option.long_name;
  if (option.kind != ValueKind::Bool) {
    column += '=';
    column += Placeholder(option);
  }
  return column;
}

std::vector<std::string> FillWords(std::string_view text, int width) {
  // Starting with one empty line lets FormatHelp read lines[0] even when a help text is empty.
  std::vector<std::string> lines(1);
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsAsciiSpace(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsAsciiSpace(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    i = end;
    std::string& line = lines.back();
    // The first word is taken whatever its length. After that the joining space counts too: at
    // width 10, "show the" takes 8, and adding "help" would need 13, so "help" starts a new line.
    if (line.empty()) {
      line = word;
    } else if (static_cast<long long>(line.size() + 1 + word.size()) <= width) {
      line += ' ';
      line += word;
    } else {
      lines.emplace_back(word);
    }
  }
  return lines;
}

std::string FormatHelp(std::string_view program, const std::vector<OptionSpec>& options, int width,
                       bool include_hidden) {
  return "usage: " + std::string(program) + " [<flags>]\n\n" +
         FormatFlags(options, width, include_hidden) + "\n";
}

std::string FormatFlags(const std::vector<OptionSpec>& options, int width, bool include_hidden) {
  struct Row {
    std::string column;
    const std::string* help;
  };
  std::vector<Row> rows;
  std::size_t column_width = 0;
  for (const OptionSpec& option : options) {
    if (option.hidden && !include_hidden) continue;
    rows.push_back({FlagColumn(option), &option.help});
    const std::size_t size = rows.back().column.size();
    if (size < kLongColumn && size > column_width) column_width = size;
  }

  const std::string offset(kIndent + column_width + kPadding, ' ');
  const int help_width = width - static_cast<int>(column_width + kIndent + kPadding);
  std::string text = "Flags:\n";
  for (const Row& row : rows) {
    text += std::string(kIndent, ' ') + row.column;
    if (row.column.size() < column_width) text.append(column_width - row.column.size(), ' ');
    text.append(kPadding, ' ');
    if (row.column.size() >= kLongColumn) text += "\n" + offset;
    const std::vector<std::string> lines = FillWords(*row.help, help_width);
    text += lines[0] + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) text += offset + lines[i] + "\n";
  }
  return text;
}

}  // namespace vigilon::cli
